// The event catalogue: every event the page may send, by key, with the business name
// sent as the event's name and whether it counts as a user interaction. Keys marked
// "never sent" are kept in the catalogue although no view sends them.

export interface CatalogueEntry {
  businessName: string;
  interactive: boolean;
}

const I = true; // interactive
const N = false; // not interactive

export const EVENT_CATALOGUE = {
  // Experts
  expert_shortcut_menu_open: { businessName: "专家快捷菜单打开", interactive: I },
  expert_shortcut_click: { businessName: "专家快捷菜单选择", interactive: I },
  expert_shortcut_exposure: { businessName: "专家快捷菜单选项曝光", interactive: N },
  expert_nav_exposure: { businessName: "专家导航曝光", interactive: N },
  expert_nav_click: { businessName: "专家导航点击", interactive: I },
  expert_list_exposure: { businessName: "专家列表曝光", interactive: N },
  expert_card_exposure: { businessName: "专家卡片曝光", interactive: N },
  expert_card_click: { businessName: "专家卡片点击", interactive: I },
  expert_pin_click: { businessName: "专家置顶点击", interactive: I },
  expert_detail_exposure: { businessName: "专家详情曝光", interactive: N },
  expert_example_prompt_click: { businessName: "专家示例提示词点击", interactive: I },
  expert_start_click: { businessName: "专家启用点击", interactive: I },
  expert_list_start_click: { businessName: "专家列表直接启用", interactive: I },
  expert_detail_close: { businessName: "专家详情关闭", interactive: I },
  expert_switch: { businessName: "专家选择变更", interactive: I },
  expert_message_send: { businessName: "专家任务开始执行", interactive: N },
  expert_recommendation_exposure: { businessName: "专家推荐曝光", interactive: N },
  expert_recommendation_enable: { businessName: "专家推荐接受", interactive: I },
  expert_recommendation_skip: { businessName: "专家推荐跳过", interactive: I },
  expert_recommendation_timeout: { businessName: "专家推荐超时", interactive: N },
  expert_mismatch_card_exposure: { businessName: "专家切换提示曝光", interactive: N },
  expert_mismatch_continue: { businessName: "专家切换继续当前专家", interactive: I },
  expert_mismatch_switch: { businessName: "专家切换接受", interactive: I },
  expert_mismatch_timeout: { businessName: "专家切换超时", interactive: N },
  feature_popup_exposure: { businessName: "专家介绍曝光", interactive: N },
  feature_popup_click: { businessName: "专家介绍去试试", interactive: I },
  feature_popup_close: { businessName: "专家介绍关闭", interactive: I },
  expert_badge_remove: { businessName: "移除输入框专家", interactive: I },
  expert_prompt_capsule_exposure: { businessName: "专家快捷提示词曝光", interactive: N },
  expert_prompt_capsule_click: { businessName: "专家快捷提示词选择", interactive: I },
  // Sign-in
  login_page_exposed: { businessName: "登录页曝光", interactive: N },
  verification_code_clicked: { businessName: "获取验证码点击", interactive: I },
  login_clicked: { businessName: "登录按钮点击", interactive: I },
  login_succeeded: { businessName: "登录成功", interactive: N },
  registration_succeeded: { businessName: "注册成功", interactive: N },
  invited_registration_succeeded: { businessName: "受邀用户注册成功", interactive: N },
  login_failed: { businessName: "登录失败", interactive: N },
  login_help_exposed: { businessName: "登录问题反馈曝光", interactive: N },
  // Activity and referral
  activity_intro_exposed: { businessName: "活动介绍页曝光", interactive: N },
  activity_banner_clicked: { businessName: "活动 Banner 点击", interactive: I },
  referral_code_copy_clicked: { businessName: "复制邀请码点击", interactive: I },
  referral_reward_claim_clicked: { businessName: "领取奖励点击", interactive: I }, // never sent
  referral_risk_notice_exposed: { businessName: "风控提示曝光", interactive: N }, // never sent
  referral_reward_claim_succeeded: { businessName: "领取奖励成功", interactive: N }, // never sent
  referral_reward_records_clicked: { businessName: "查看领取记录点击", interactive: I }, // never sent
  activity_rules_clicked: { businessName: "活动说明点击", interactive: I },
  app_home_exposed: { businessName: "App 首页曝光", interactive: N },
  // Questionnaire
  questionnaire_card_exposed: { businessName: "问卷卡片曝光", interactive: N },
  questionnaire_timed_out: { businessName: "问卷超时自动继续", interactive: N },
  questionnaire_previous_clicked: { businessName: "问卷上一题点击", interactive: I },
  questionnaire_next_clicked: { businessName: "问卷下一题点击", interactive: I },
  questionnaire_option_clicked: { businessName: "问卷选项点击", interactive: I },
  questionnaire_custom_input_started: { businessName: "自定义输入开始", interactive: I },
  questionnaire_submitted: { businessName: "问卷提交成功", interactive: I },
  questionnaire_skipped: { businessName: "问卷跳过", interactive: I },
  questionnaire_result_exposed: { businessName: "问卷结果态曝光", interactive: N },
  // Points, pricing and payment
  registration_bonus_exposed: { businessName: "新用户积分提示曝光", interactive: N },
  profile_points_exposed: { businessName: "积分区域曝光", interactive: N },
  profile_get_more_points_clicked: { businessName: "个人中心获取更多积分点击", interactive: I },
  pricing_page_exposed: { businessName: "定价页曝光", interactive: N },
  pricing_plan_exposed: { businessName: "套餐卡片曝光", interactive: N },
  pricing_purchase_clicked: { businessName: "立即购买点击", interactive: I },
  payment_qr_exposed: { businessName: "支付二维码曝光", interactive: N },
  payment_method_selected: { businessName: "支付方式选择", interactive: I },
  points_balance_changed: { businessName: "积分余额变动", interactive: N }, // never sent
  payment_result_received: { businessName: "支付结果回调", interactive: N }, // never sent
  // Composer and attachments
  prompt_input_clicked: { businessName: "输入框点击", interactive: I },
  message_sent: { businessName: "消息发送", interactive: I },
  message_send_blocked: { businessName: "生成中发送拦截", interactive: I },
  generation_stopped: { businessName: "暂停生成点击", interactive: I },
  attachment_button_clicked: { businessName: "上传按钮点击", interactive: I },
  attachment_drop_triggered: { businessName: "拖拽上传触发", interactive: I },
  file_picker_opened: { businessName: "文件选择器打开", interactive: I },
  file_picker_cancelled: { businessName: "文件选择取消", interactive: I },
  attachment_added: { businessName: "文件上传成功", interactive: N },
  attachment_add_failed: { businessName: "文件上传失败", interactive: N },
  attachment_removed: { businessName: "附件删除点击", interactive: I },
  attachments_submitted: { businessName: "附件随任务提交", interactive: I },
  // Layout, workspaces and tasks
  left_sidebar_auto_collapsed: { businessName: "左侧导航自动收起", interactive: N },
  left_sidebar_toggled: { businessName: "左侧导航手动展开/收起", interactive: I },
  right_preview_sidebar_toggled: { businessName: "右侧预览栏手动展开/收起", interactive: I },
  artifact_auto_preview_expanded: { businessName: "成果物自动预览展开", interactive: N },
  workspace_entry_clicked: { businessName: "工作区入口点击", interactive: I },
  workspace_selector_exposed: { businessName: "工作区选择弹窗曝光", interactive: N },
  workspace_directory_picker_opened: { businessName: "系统目录选择器唤起", interactive: I },
  workspace_selected: { businessName: "工作区选择成功", interactive: N },
  workspace_selection_cancelled: { businessName: "工作区选择取消", interactive: I },
  workspace_locked: { businessName: "工作区锁定", interactive: N },
  workspace_error_exposed: { businessName: "工作区异常提示曝光", interactive: N },
  task_create_clicked: { businessName: "新建任务点击", interactive: I },
  task_created: { businessName: "任务创建成功", interactive: N },
  history_task_clicked: { businessName: "历史任务点击", interactive: I },
  task_rename_clicked: { businessName: "任务重命名点击", interactive: I },
  task_renamed: { businessName: "任务重命名成功", interactive: N },
  task_delete_clicked: { businessName: "任务删除点击", interactive: I },
  task_deleted: { businessName: "任务删除确认", interactive: I },
  task_status_changed: { businessName: "任务状态更新", interactive: N },
  workspace_groups_toggled: { businessName: "展开全部/收起全部点击", interactive: I },
  workspace_group_toggled: { businessName: "工作区分组展开/收起", interactive: I },
  workspace_sort_changed: { businessName: "工作区排序切换", interactive: I },
  workspace_more_menu_clicked: { businessName: "工作区更多菜单点击", interactive: I },
  workspace_pin_toggled: { businessName: "工作区置顶/取消置顶", interactive: I },
  workspace_delete_clicked: { businessName: "工作区删除入口点击", interactive: I },
  workspace_deleted: { businessName: "工作区删除确认", interactive: I },
  workspace_rename_clicked: { businessName: "工作区重命名入口点击", interactive: I },
  workspace_renamed: { businessName: "工作区重命名成功", interactive: N },
  workspace_folder_opened: { businessName: "在系统中打开文件夹点击", interactive: I },
  // Execution, messages and plans
  execution_started: { businessName: "任务执行开始", interactive: N },
  thinking_exposed: { businessName: "思考中状态曝光", interactive: N },
  executing_exposed: { businessName: "正在执行状态曝光", interactive: N },
  reasoning_exposed: { businessName: "深度思考卡片曝光", interactive: N },
  reasoning_toggled: { businessName: "深度思考展开/收起", interactive: I },
  tool_steps_exposed: { businessName: "执行步骤块曝光", interactive: N },
  tool_steps_toggled: { businessName: "执行步骤展开/收起", interactive: I },
  tool_status_changed: { businessName: "工具执行状态更新", interactive: N },
  execution_finished: { businessName: "执行终态", interactive: N },
  execution_succeeded: { businessName: "任务执行成功", interactive: N },
  execution_failed: { businessName: "任务执行失败", interactive: N },
  message_expanded: { businessName: "Show more 点击", interactive: I },
  message_collapsed: { businessName: "Show less 点击", interactive: I },
  user_message_copied: { businessName: "用户输入复制点击", interactive: I },
  assistant_message_copied: { businessName: "模型输出复制点击", interactive: I },
  assistant_like_clicked: { businessName: "点赞点击", interactive: I },
  assistant_dislike_clicked: { businessName: "点踩点击", interactive: I },
  conversation_anchors_exposed: { businessName: "快速定位入口曝光", interactive: N },
  conversation_anchor_clicked: { businessName: "快速定位锚点点击", interactive: I },
  conversation_anchor_hovered: { businessName: "快速定位 hover", interactive: I },
  scroll_to_bottom_exposed: { businessName: "回到底部按钮曝光", interactive: N },
  scroll_to_bottom_clicked: { businessName: "回到底部按钮点击", interactive: I },
  request_failure_exposed: { businessName: "请求失败提示曝光", interactive: N },
  contact_support_clicked: { businessName: "联系客服点击", interactive: I },
  query_sent: { businessName: "Query 发送", interactive: I },
  plan_created: { businessName: "任务规划生成", interactive: N },
  plan_updated: { businessName: "任务规划更新", interactive: N },
  plan_step_status_changed: { businessName: "任务规划步骤状态更新", interactive: N },
  // Artifacts
  artifact_area_exposed: { businessName: "成果展示区曝光", interactive: N },
  artifact_generated: { businessName: "成果物生成", interactive: N },
  artifact_item_clicked: { businessName: "成果物条目点击", interactive: I },
  artifact_card_exposed: { businessName: "成果物卡片曝光", interactive: N },
  artifact_reveal_clicked: { businessName: "打开所在位置点击", interactive: I },
  artifact_open_failed: { businessName: "成果物打开失败", interactive: N },
  default_html_delivered: { businessName: "默认 HTML 交付生成", interactive: N }, // never sent
  html_artifact_previewed: { businessName: "HTML 成果物预览打开", interactive: I },
  specified_format_delivered: { businessName: "指定格式交付生成", interactive: N }, // never sent
  // Approvals and pending requests
  approval_card_exposed: { businessName: "确认卡片曝光", interactive: N },
  approval_countdown_started: { businessName: "确认卡片开始倒计时", interactive: N },
  approval_countdown_paused: { businessName: "确认卡片倒计时暂停", interactive: N },
  approval_confirm_clicked: { businessName: "开始执行点击", interactive: I },
  approval_deny_clicked: { businessName: "暂不执行点击", interactive: I },
  approval_auto_confirmed: { businessName: "倒计时自动确认", interactive: N },
  approval_status_changed: { businessName: "确认卡片状态更新", interactive: N },
  pending_notice_exposed: { businessName: "顶部待确认提示曝光", interactive: N },
  pending_notice_clicked: { businessName: "顶部待确认去查看点击", interactive: I },
  pending_badge_exposed: { businessName: "任务列表待确认标签曝光", interactive: N },
  pending_task_auto_pinned: { businessName: "待确认任务自动置顶", interactive: N }, // never sent
  outside_workspace_operation: { businessName: "工作区外操作触发", interactive: N }, // never sent
  // Previews, content safety and forced update
  preview_failed: { businessName: "文件预览失败", interactive: N },
  preview_zoom_changed: { businessName: "缩放比例切换", interactive: I },
  preview_fullscreen_toggled: { businessName: "全屏预览点击", interactive: I },
  external_browser_opened: { businessName: "外部浏览器打开", interactive: I },
  sensitive_content_blocked: { businessName: "敏感内容拦截触发", interactive: N },
  force_update_blocked: { businessName: "强制更新拦截触发", interactive: N },
  force_update_started: { businessName: "开始更新点击", interactive: I },
  force_update_install_started: { businessName: "强制更新进入安装", interactive: N },
  force_update_failed: { businessName: "强制更新失败", interactive: N },
  force_update_fallback_clicked: { businessName: "前往官网下载点击", interactive: I },
} as const satisfies Record<string, CatalogueEntry>;

export type EventKey = keyof typeof EVENT_CATALOGUE;

export function isEventKey(key: string): key is EventKey {
  return Object.hasOwn(EVENT_CATALOGUE, key);
}

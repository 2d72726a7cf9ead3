// What the session store tells the person: its error lines and its desktop notices.
import { ENGINE_BUSY, ENGINE_CHECK_FAILED, ENGINE_DISCONNECTED, HISTORY_FAILED } from "../errors/error-text";

export const TEXTS = {
  healthFailed: ENGINE_CHECK_FAILED,
  disconnected: ENGINE_DISCONNECTED,
  busy: ENGINE_BUSY,
  listFailed: "加载会话列表失败",
  refreshFailed: "刷新权限请求失败",
  historyFailed: HISTORY_FAILED,
  aborted: "Velquor的回复已被终止，点击即可查看",
  approvalTitle: "前往应用",
  approval: "请前往Velquor应用内确认本次操作",
  failed: "Velquor未能完成本次任务，点击查看详情",
  answered: "Velquor已为您生成回答，点击即可查看",
} as const;

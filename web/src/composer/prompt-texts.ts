// What the composer tells the person.

export const PROMPT_TEXTS = {
  attachmentsGone: "有附件被删除或移动",
  sendFailed: "发送消息失败",
  abortNotice: "Velquor的回复已被你终止",
  stopping: "正在停止…",
  workspaceMissing: "该项目文件夹已被删除或移动",
  workspaceDenied: "没有权限访问该项目文件夹，请授权或重新选择目录",
  workspaceUnavailable: "无法访问该项目文件夹，请重试或重新选择目录",
  createFailed: "创建任务失败，请重试",
} as const;

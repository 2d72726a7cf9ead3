// The page's model of a conversation: messages in arrival order, each with its parts, and the
// records (UiEvent) that the live converter, the history converters and the session store use to
// build and update it. The conversation view renders exactly these shapes.

export type MessageRole = "user" | "assistant";

/** The badge of an expert turn as the engine's expert context carries it. */
export type ExpertBadge = Record<string, unknown>;

export interface MessageInfo {
  id: string;
  sessionID: string;
  role: MessageRole;
  time: { created: number };
  /** Set on the messages of an expert turn. */
  logicalTurnID?: string;
  expert?: ExpertBadge | null;
}

export type ToolStatus = "pending" | "running" | "completed" | "error";

export interface ToolState {
  status: ToolStatus;
  title: string;
  input?: Record<string, unknown>;
  output?: string | null;
  error?: string | null;
}

export type TodoStatus = "pending" | "in_progress" | "completed";

export interface TodoItem {
  id: string;
  content: string;
  status: TodoStatus;
  priority: string;
}

export interface UserInputOption {
  label: string;
  description: string;
}

export interface UserInputQuestion {
  header: string;
  question: string;
  options: UserInputOption[];
  multi_select: boolean;
}

export type RiskLevel = "low" | "medium" | "high";

interface PermissionRequestBase {
  /**
   * The request's key on the page: "<generation>:<native id>", the engine that asked and its id
   * (each engine numbers its requests from 1). Whatever the page keeps about a request is kept
   * under this key, so a new engine's request never takes over what an old one left behind.
   */
  id: string;
  sessionID: string;
  /** Receipt time in milliseconds. */
  time: number;
  title: string;
}

export interface ExecPermissionRequest extends PermissionRequestBase {
  request_type: "exec";
  callId: string;
  command: string[];
  cwd: string;
  reason: string | null;
  risk: { description: string; risk_level: RiskLevel } | null;
  parsedCmd: Record<string, unknown>[];
  permission: string;
}

export interface UserInputPermissionRequest extends PermissionRequestBase {
  request_type: "user_input";
  request: { conversationId: string; callId: string; questions: UserInputQuestion[] };
  description: string;
}

export interface PatchPermissionRequest extends PermissionRequestBase {
  request_type: "patch";
  callId: string;
  fileChanges: Record<string, Record<string, unknown>>;
  reason: string | null;
  grantRoot: string | null;
  permission: string;
}

export type PermissionRequest = ExecPermissionRequest | UserInputPermissionRequest | PatchPermissionRequest;

/** How an attachment of a user message is placed: inside the text or after it. */
export type AttachmentPresentation = "inline-reference" | "trailing-attachment";

interface PartBase {
  /** Unique within its message. */
  id: string;
  sessionID: string;
  messageID: string;
}

export interface TextPart extends PartBase {
  type: "text";
  text: string;
}

export interface ReasoningPart extends PartBase {
  type: "reasoning";
  text: string;
}

export interface ToolPart extends PartBase {
  type: "tool";
  /** Display name of the tool: Bash, Edit, WebSearch, ViewImage, Error, mcp:<server>/<tool>, a function name. */
  tool: string;
  state: ToolState;
}

export interface ImagePart extends PartBase {
  type: "image";
  url?: string;
  path?: string;
  name?: string;
  previewUrl?: string;
  occurrenceId?: string;
  presentation?: AttachmentPresentation;
}

export interface FilePart extends PartBase {
  type: "file";
  path: string;
  name: string;
  occurrenceId?: string;
  presentation?: AttachmentPresentation;
}

export interface ErrorMessagePart extends PartBase {
  type: "error";
  text: string;
  errorCode?: string;
}

export interface TransientErrorPart extends PartBase {
  type: "transient-error";
  text: string;
}

export interface AbortSummaryPart extends PartBase {
  type: "abort-summary";
  text: string;
}

export type ApprovalDecision = "approved" | "denied";

export interface ApprovalSummaryPart extends PartBase {
  type: "approval-summary";
  /** `expired`: the engine that asked went away before anyone answered. */
  approval_summary: { request: PermissionRequest; decision: ApprovalDecision | "expired"; content: string };
}

export interface UserInputSummaryPart extends PartBase {
  type: "user-input-summary";
  /** `expired`: the engine that asked went away before anyone answered (`answers` is then empty). */
  user_input_summary: { questions: UserInputQuestion[]; answers: Record<string, string>; expired?: true };
}

export type MessagePart =
  | TextPart
  | ReasoningPart
  | ToolPart
  | ImagePart
  | FilePart
  | ErrorMessagePart
  | TransientErrorPart
  | AbortSummaryPart
  | ApprovalSummaryPart
  | UserInputSummaryPart;

export type MessagePartType = MessagePart["type"];

/** A part without the ids of its session and message, which the builder of a message fills in. */
export type PartContent = MessagePart extends infer P
  ? P extends MessagePart
    ? Omit<P, "sessionID" | "messageID">
    : never
  : never;

export interface ConversationMessage {
  info: MessageInfo;
  parts: MessagePart[];
}

// ---- records that update the model -----------------------------------------------------------

export interface SessionStatusEvent {
  type: "session.status";
  properties: { sessionID: string; turnID?: string; status: { type: "busy" } };
}

export interface SessionIdleEvent {
  type: "session.idle";
  properties: { sessionID: string; turnID?: string; error?: string; errorCode?: string };
}

export interface SessionAbortedEvent {
  type: "session.aborted";
  properties: { sessionID: string; turnID?: string; reason: string };
}

export interface SessionDeletedEvent {
  type: "session.deleted";
  properties: { sessionID: string };
}

export interface MessageUpdatedEvent {
  type: "message.updated";
  properties: { info: MessageInfo };
}

export interface PartUpdatedEvent {
  type: "message.part.updated";
  /** `delta` is the piece appended to a streamed text or reasoning part. */
  properties: { turnID?: string; part: MessagePart; delta?: string };
}

export interface PartRemovedEvent {
  type: "message.part.removed";
  properties: { sessionID: string; messageID: string; partID: string; turnID?: string };
}

export interface TodoUpdatedEvent {
  type: "todo.updated";
  properties: { sessionID: string; turnID?: string; todos: TodoItem[] };
}

export interface PermissionAskedEvent {
  type: "permission.asked";
  properties: { request: PermissionRequest };
}

/** A request too long to show whole, which the program refused for the person. */
export interface PermissionRefusedEvent {
  type: "permission.refused";
  properties: { request: PermissionRequest };
}

/** The engine's connection ended without a stop (its process exited or was killed). */
export interface EngineDisconnectedEvent {
  type: "engine.disconnected";
  /** `generation`: the engine that went, as its requests name it (absent: not named). */
  properties: { generation?: number };
}

export type UiEvent =
  | PermissionRefusedEvent
  | EngineDisconnectedEvent
  | SessionStatusEvent
  | SessionIdleEvent
  | SessionAbortedEvent
  | SessionDeletedEvent
  | MessageUpdatedEvent
  | PartUpdatedEvent
  | PartRemovedEvent
  | TodoUpdatedEvent
  | PermissionAskedEvent;

export type UiEventType = UiEvent["type"];

/** What the view needs to know about the selected session's turn. */
export type SessionStatus = { type: "idle" } | { type: "busy" } | { type: "error"; message: string };

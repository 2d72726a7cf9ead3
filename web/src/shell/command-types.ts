// The records that the native commands take and answer, as the page sees them. The command
// table (src/command_table.cpp) names them per command; generated/commands.ts binds each
// command's name to its arguments and answer with these types.

// ---- login and settings ------------------------------------------------------------------

/** The stored login record (snake_case, as kept by the native side). */
export interface AuthTokenData {
  access_token: string;
  refresh_token: string;
  /** Seconds since 1970: the end of the session. */
  expires_at: number;
  credit_upgrade_confirmed?: boolean;
  expert_feature_confirmed?: boolean;
  sdk_access_key: string;
}

/** The answer of `check_permissions` (snake_case). */
export interface PermissionReport {
  platform: string;
  full_disk_access: boolean;
  screen_capture: boolean;
  accessibility: boolean;
  automation: boolean;
  notification: boolean;
  location: boolean;
}

// ---- the engine and its sessions -------------------------------------------------------

/** A JSON object the engine wrote, passed on as it came. */
export type EngineObject = { [member: string]: unknown };

/**
 * One displayable record of a rollout file: an engine event message ({type, ...}), or
 * {type: "response_item" | "approval_decision", payload}.
 */
export type RolloutRecord = EngineObject & { type: string };

export type HealthReason = "busy" | "disconnected" | "error";

export interface HealthReport {
  healthy: boolean;
  /** The engine's user agent when healthy, else "morvanta-native". */
  version: string;
  reason?: HealthReason;
}

/** A listed session: the engine's item with the members the listing adds. */
export type SessionSummary = EngineObject & {
  directory: string;
  workspacePath: string | null;
  /** The timestamp of the last user message as found in the rollout (text or milliseconds). */
  lastUserMessageAt: string | number | null;
  /** Only when the engine gave no update time of its own. */
  updatedAt?: string;
};

/** The engine's first page of sessions (with all later pages' items), as an array or an object. */
export type SessionListing =
  | SessionSummary[]
  | (EngineObject & { items?: SessionSummary[]; conversations?: SessionSummary[]; results?: SessionSummary[] });

export interface NewSession {
  conversationId: string;
  model: string;
  cwd: string;
  directory: string;
  workspacePath: string | null;
  rolloutPath: string | null;
}

/** The engine's resume answer with the session's working directory and rollout path set. */
export type ActivatedSession = EngineObject & { directory: string; rolloutPath: string };

/** One part of a message in transport order. */
export type PromptPart = { type: "text"; text: string } | { type: "image" | "file"; path: string };

export type UserMessageLayoutNode =
  | { type: "text"; text: string }
  | {
      type: "attachment";
      occurrenceId: string;
      transportPartIndex: number;
      path: string;
      name: string;
      attachmentType: "file" | "image";
      presentation: "inline-reference" | "trailing-attachment";
    };

export interface UserMessageLayout {
  version: 1;
  userTurnOrdinal?: number;
  nodes: UserMessageLayoutNode[];
}

/** An engine request that waits for the user (as in the `morvanta-approval` event). */
export interface PendingEngineRequest {
  /** The engine that asked: the program numbers each engine it starts; each numbers its requests from 1. */
  generation: number;
  id: number;
  method: string;
  params: EngineObject;
}

// ---- experts -----------------------------------------------------------------------------

export interface ExpertPrompt {
  id: string;
  text: string;
}

/** A catalog entry (snake_case). */
export interface Expert {
  skill_package_urls?: string[] | null;
  id: string;
  version: string;
  name: string;
  icon_url: string;
  tags: string[];
  description: string;
  role_instructions: string;
  model?: string | null;
  example_prompts: ExpertPrompt[];
}

export interface ExpertBadge {
  id: string;
  version: string;
  name: string;
  iconUrl: string;
}

/** An expert inside an offer: the full entry or its badge. */
export type ExpertSnapshot = Expert | ExpertBadge;

export interface ExpertRunContext {
  configurationId: string;
  logicalTurnId: string;
  continuation: boolean;
  expert: ExpertBadge | null;
}

export interface RecommendationPolicy {
  rejectedExpertIds: string[];
  consecutiveRejections: number;
  stopped: boolean;
}

/** What the user sees of a message submitted under an expert. */
export interface ExpertDisplay {
  parts: PromptPart[];
  layout: UserMessageLayout;
}

export interface ExpertOffer {
  requestId: string;
  originalQuestion: string;
  kind: "recommend" | "switch";
  /** Milliseconds since 1970. */
  expiresAt: number;
  target: ExpertSnapshot;
  selected?: ExpertSnapshot | null;
}

export interface ExpertDecision {
  requestedAccepted: boolean;
  accepted: boolean;
  /** Milliseconds since 1970. */
  decidedAt: number;
  appendedInputs: ExpertDisplay[] | null;
}

export interface ExpertChoice {
  cancelled: boolean;
  offer: ExpertOffer;
  decision: ExpertDecision | null;
}

export interface ExpertAttempt {
  context: ExpertRunContext;
  startOffset: number;
  submittedAt: number;
  accepted: boolean;
  internalStop: boolean;
  expertQuestionCallIds: string[];
  choice: ExpertChoice | null;
  /** The display form passed with the message (the page passes an ExpertDisplay). */
  display: ExpertDisplay | null;
}

export interface ExpertSessionHistory {
  schemaVersion: 1;
  sessionId: string;
  rolloutPath: string;
  policy: RecommendationPolicy;
  attempts: ExpertAttempt[];
}

/** An attempt as the replay and the recovery show it. */
export interface ExpertAttemptView extends Omit<ExpertAttempt, "choice"> {
  choice: (ExpertChoice & { callId: string; offer: ExpertOffer & { inputs: (ExpertDisplay | null)[] } }) | null;
}

export interface ExpertReplaySegment {
  attempt: ExpertAttemptView | null;
  events: RolloutRecord[];
}

export interface ExpertReplay {
  segments: ExpertReplaySegment[];
}

export type ExpertRecoveryStatus =
  "complete" | "cancelled" | "awaiting_choice" | "decision_pending" | "interrupted" | "uncertain";

export interface ExpertRecovery {
  status: ExpertRecoveryStatus;
  attempt: ExpertAttemptView;
  policy: RecommendationPolicy;
}

// ---- files, attachments and artifacts ------------------------------------------------

export interface CompatibleApplication {
  name: string;
  path: string;
  iconPath: string | null;
  isDefault: boolean;
}

export interface DirectoryEntry {
  name: string;
  /** Relative to the listed directory. */
  path: string;
  type: "file" | "directory";
  ignored: boolean;
}

export type FileContent = { type: "text"; content: string } | { type: "binary"; content: "[Binary file]" };

export type WorkspaceDirectoryStatus = "available" | "missing" | "permissionDenied";

export interface AttachmentPathStatus {
  path: string;
  status: "available" | "missing" | "unreadable";
}

// ---- session titles and reactions ------------------------------------------------------

export interface SessionTitleEntry {
  title: string;
  source: "auto" | "manual";
  promptTextCount: number;
  lastTitlePromptCount: number;
  recentPromptTexts: string[];
  generationSeq: number;
  updatedAt: number;
}

export interface SessionTitleStore {
  version: 1;
  sessions: { [sessionId: string]: SessionTitleEntry };
}

export interface RecordPromptResult {
  shouldGenerate: boolean;
  promptTextCount: number;
  promptTextsForTitle: string[];
  generationSeq: number;
}

export type AssistantReactionKind = "like" | "dislike";

export interface AssistantReactionEntry {
  reaction: AssistantReactionKind;
  /** Milliseconds since 1970. */
  updatedAt: number;
}

export interface AssistantReactionStore {
  sessions: { [sessionId: string]: { messages: { [messageId: string]: AssistantReactionEntry } } };
}

/** The composer's kept records by name, each the text it had in local storage (composer_records_*). */
export type ComposerRecordTexts = Record<string, string>;

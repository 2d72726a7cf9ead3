// Decided requests as the conversation keeps them: an approval summary as a decided approval
// card, a user-input summary as the questionnaire's result card; either as no longer
// answerable when its engine went away unanswered.
import { type JSX, Show } from "solid-js";
import type { MessagePart } from "../engine/message-model";
import { ApprovalCard, type ApprovalRequest } from "./ApprovalCard";
import { UserInputQuestionnaire } from "./UserInputQuestionnaire";

export function ApprovalSummaryCard(props: { part: MessagePart }): JSX.Element {
  const summary = () => (props.part.type === "approval-summary" ? props.part.approval_summary : null);
  const request = () => {
    const given = summary()?.request;
    return given && given.request_type !== "user_input" ? (given as ApprovalRequest) : null;
  };
  return (
    <Show when={request()} keyed>
      {(given) => <ApprovalCard request={given} initialStatus={summary()?.decision ?? "approved"} />}
    </Show>
  );
}

export function UserInputSummaryCard(props: { part: MessagePart }): JSX.Element {
  const summary = () => (props.part.type === "user-input-summary" ? props.part.user_input_summary : null);
  return (
    <Show when={summary()} keyed>
      {(given) => (
        <UserInputQuestionnaire
          questions={given.questions ?? []}
          submittedAnswers={given.answers ?? {}}
          expired={given.expired === true}
        />
      )}
    </Show>
  );
}

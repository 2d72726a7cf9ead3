// The user's avatar as a circle: the picture at `url` while it loads, else the default avatar.
import UserRound from "lucide-solid/icons/user-round";
import { type JSX, Show } from "solid-js";
import { createPictureFailure } from "./picture-failure";

export function UserAvatar(props: { url: string | undefined; size: number; alt?: string }): JSX.Element {
  const [failed, fail] = createPictureFailure(() => props.url);
  return (
    <Show
      when={props.url && !failed()}
      fallback={
        <span
          role="img"
          aria-label="默认头像"
          style={{ width: `${props.size}px`, height: `${props.size}px` }}
          class="inline-flex shrink-0 items-center justify-center rounded-full bg-gray-slate-5"
        >
          <UserRound size={props.size / 2} aria-hidden="true" />
        </span>
      }
    >
      <img
        src={props.url}
        alt={props.alt ?? ""}
        width={props.size}
        height={props.size}
        style={{ width: `${props.size}px`, height: `${props.size}px` }}
        class="shrink-0 rounded-full object-cover"
        onError={fail}
      />
    </Show>
  );
}

// A picture from outside the page (the static file host) with a neat stand-in when it cannot be
// shown: no address, a refused or missing file, a network failure. The stand-in keeps the
// picture's size and says what is missing, so a card never shows a broken-image mark.
import ImageOff from "lucide-solid/icons/image-off";
import { type JSX, Show } from "solid-js";
import { createPictureFailure } from "./picture-failure";

export interface PictureProps {
  src: string | undefined;
  alt: string;
  width: number;
  height: number;
  class?: string;
}

export function Picture(props: PictureProps): JSX.Element {
  const [failed, fail] = createPictureFailure(() => props.src);
  const size = () => ({ width: `${props.width}px`, height: `${props.height}px` });
  return (
    <Show
      when={props.src && !failed() ? props.src : null}
      fallback={
        <div
          role="img"
          aria-label={props.alt}
          data-picture-stand-in=""
          class={`flex shrink-0 flex-col items-center justify-center gap-[6px] rounded-[8px] bg-gray-slate-3 text-gray-slate-9 ${props.class ?? ""}`}
          style={size()}
        >
          <ImageOff size={24} aria-hidden="true" />
          <span class="px-[8px] text-center text-[12px]">图片暂时无法显示</span>
        </div>
      }
    >
      {(src) => (
        <img
          src={src()}
          alt={props.alt}
          width={props.width}
          height={props.height}
          class={`shrink-0 ${props.class ?? ""}`}
          style={size()}
          onError={fail}
        />
      )}
    </Show>
  );
}

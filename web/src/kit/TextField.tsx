import { createUniqueId, type JSX, Show } from "solid-js";

export interface TextFieldProps {
  label?: string;
  /** The field's accessible name where no label is drawn. */
  "aria-label"?: string;
  placeholder?: string;
  value: string;
  onInput?: (value: string) => void;
  onBlur?: () => void;
  onPaste?: (event: ClipboardEvent & { currentTarget: HTMLInputElement }) => void;
  error?: string;
  type?: string;
  inputMode?: JSX.HTMLAttributes<HTMLInputElement>["inputMode"];
  maxLength?: number;
  suffix?: JSX.Element;
  variant?: "outlined" | "filled";
  autocomplete?: string;
  autofocus?: boolean;
  ref?: (element: HTMLInputElement) => void;
  class?: string;
  "data-testid"?: string;
}

/**
 * The shared text field; with an error the field is marked invalid and shows the error inside, at
 * its right, on as many lines as it needs beside an input that keeps room for what was typed.
 */
export function TextField(props: TextFieldProps): JSX.Element {
  const id = createUniqueId();
  const filled = () => props.variant === "filled";
  const invalid = () => Boolean(props.error);
  const box = () => {
    if (filled()) {
      return `rounded-[8px] bg-gray-slate-3 p-[10px] ${invalid() ? "ring-1 ring-other-error-solid" : ""}`;
    }
    return `min-h-[40px] rounded-[8px] border bg-gray-slate-1 px-[12px] ${
      invalid() ? "border-other-error-solid" : "border-gray-slate-6 focus-within:border-gray-slate-12"
    }`;
  };
  return (
    <div class={`flex flex-col ${props.class ?? ""}`}>
      <Show when={props.label}>
        <label for={id} class="mb-[8px] text-[14px] text-gray-slate-12">
          {props.label}
        </label>
      </Show>
      <div class={`flex items-center ${box()}`}>
        <input
          id={id}
          data-testid={props["data-testid"]}
          class={`min-w-[72px] flex-1 bg-transparent text-[14px] text-gray-slate-12 placeholder:text-gray-slate-8 ${
            invalid() ? "placeholder:text-transparent" : ""
          }`}
          type={props.type ?? "text"}
          inputMode={props.inputMode}
          placeholder={props.placeholder}
          value={props.value}
          maxLength={props.maxLength}
          autocomplete={props.autocomplete}
          autofocus={props.autofocus}
          ref={props.ref}
          aria-label={props["aria-label"]}
          aria-invalid={invalid() ? "true" : undefined}
          onInput={(e) => props.onInput?.(e.currentTarget.value)}
          onBlur={() => props.onBlur?.()}
          onPaste={(e) => props.onPaste?.(e)}
        />
        <Show
          when={props.error}
          fallback={
            <Show when={props.suffix}>
              <span class="ml-[8px] shrink-0">{props.suffix}</span>
            </Show>
          }
        >
          {/* A long error wraps inside the box, which grows to hold it: the text typed stays in view. */}
          <span
            role="alert"
            class="ml-[8px] min-w-0 py-[4px] text-right text-[12px] leading-[16px] text-other-error-solid"
          >
            {props.error}
          </span>
        </Show>
      </div>
    </div>
  );
}

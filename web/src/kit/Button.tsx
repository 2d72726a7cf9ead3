import { type JSX, splitProps } from "solid-js";

export type ButtonVariant = "primary" | "outline" | "danger";
export type ButtonSize = "xs" | "sm" | "md" | "lg";

export interface ButtonProps extends JSX.ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export const BUTTON_SIZES: Record<ButtonSize, string> = {
  xs: "h-[28px] px-[10px] text-[12px] rounded-[4px]",
  sm: "h-[32px] px-[10px] text-[16px] rounded-[8px]",
  md: "h-[40px] px-[10px] text-[14px] rounded-[8px]",
  lg: "h-[54px] px-[24px] text-[18px] leading-[26px] rounded-[8px]",
};

export const BUTTON_VARIANTS: Record<ButtonVariant, string> = {
  primary:
    "bg-gray-slate-12 text-gray-slate-1 enabled:hover:bg-[var(--bg-interactive-strong-hover)] disabled:bg-gray-slate-6 disabled:text-gray-slate-1",
  outline:
    "border border-gray-slate-12 bg-transparent text-gray-slate-12 enabled:hover:bg-[var(--bg-interactive)] disabled:border-transparent disabled:bg-gray-slate-3 disabled:text-gray-slate-8",
  danger: "bg-other-error-solid text-gray-slate-1 disabled:bg-other-error-solid/40 disabled:text-gray-slate-1",
};

/** The shared button: primary by default, medium by default. */
export function Button(props: ButtonProps): JSX.Element {
  const [own, rest] = splitProps(props, ["variant", "size", "class", "children", "type"]);
  return (
    <button
      type={own.type ?? "button"}
      data-variant={own.variant ?? "primary"}
      data-size={own.size ?? "md"}
      class={`inline-flex items-center justify-center gap-[12px] whitespace-nowrap font-normal disabled:cursor-not-allowed ${
        BUTTON_SIZES[own.size ?? "md"]
      } ${BUTTON_VARIANTS[own.variant ?? "primary"]} ${own.class ?? ""}`}
      {...rest}
    >
      {own.children}
    </button>
  );
}

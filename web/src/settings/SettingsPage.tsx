// The settings view: seven sections in one scrolling column, with a navigation list on the
// left that follows the scroll position.
import type { LucideProps } from "lucide-solid";
import Bell from "lucide-solid/icons/bell";
import ChevronLeft from "lucide-solid/icons/chevron-left";
import CircleUserRound from "lucide-solid/icons/circle-user-round";
import Coins from "lucide-solid/icons/coins";
import Mail from "lucide-solid/icons/mail";
import ReceiptText from "lucide-solid/icons/receipt-text";
import Settings from "lucide-solid/icons/settings";
import SlidersHorizontal from "lucide-solid/icons/sliders-horizontal";
import { For, type JSX, onCleanup, onMount } from "solid-js";
import { createSignal } from "solid-js";
import { BillingSection } from "../billing/BillingSection";
import { PointsSection } from "../billing/PointsSection";
import logoUrl from "../shell/images/logo-80.png";
import { AccountSection } from "./AccountSection";
import { ContactSection } from "./ContactSection";
import { GeneralSection } from "./GeneralSection";
import { PermissionSection } from "./PermissionSection";
import { activeSectionAt, PROGRAMMATIC_SCROLL_SETTLE_MS, SCROLL_SPY_OFFSET_PX } from "./scroll-spy";
import { SystemSection } from "./SystemSection";

export type SettingsSectionId = "account" | "points" | "billing" | "general" | "contact" | "system" | "permission";

interface SectionEntry {
  id: SettingsSectionId;
  label: string;
  icon: (props: LucideProps) => JSX.Element;
}

const FIRST_GROUP: SectionEntry[] = [
  { id: "account", label: "账号", icon: CircleUserRound },
  { id: "points", label: "积分", icon: Coins },
  { id: "billing", label: "账单", icon: ReceiptText },
  { id: "general", label: "通用", icon: SlidersHorizontal },
  { id: "contact", label: "联系我们", icon: Mail },
];
const SECOND_GROUP: SectionEntry[] = [
  { id: "system", label: "系统", icon: Settings },
  { id: "permission", label: "授权", icon: Bell },
];
const SECTION_IDS = [...FIRST_GROUP, ...SECOND_GROUP].map((entry) => entry.id);

const isSectionId = (value: string): value is SettingsSectionId => (SECTION_IDS as string[]).includes(value);

export function SettingsNavButton(props: {
  label: string;
  icon: (props: LucideProps) => JSX.Element;
  active: boolean;
  onClick: () => void;
}): JSX.Element {
  return (
    <button
      type="button"
      aria-current={props.active ? "page" : undefined}
      class={`group flex h-[26px] w-full items-center gap-[8px] rounded-[6px] px-[8px] text-[13px] ${
        props.active ? "bg-gray-slate-4 text-gray-slate-12" : "text-gray-slate-11 hover:bg-gray-slate-3"
      }`}
      onClick={props.onClick}
    >
      <props.icon
        size={14}
        aria-hidden="true"
        class={props.active ? "text-brand-9" : "group-hover:text-brand-9 group-focus:text-brand-9"}
      />
      {props.label}
    </button>
  );
}

export interface SettingsPageProps {
  section?: string;
  onClose: () => void;
  onOpenPricing: () => void;
  compactTitlebar?: boolean;
}

export function SettingsPage(props: SettingsPageProps): JSX.Element {
  const initial: SettingsSectionId = props.section && isSectionId(props.section) ? props.section : "account";
  const [active, setActive] = createSignal<SettingsSectionId>(initial);
  const elements = new Map<SettingsSectionId, HTMLElement>();
  let content: HTMLDivElement | undefined;
  let column: HTMLDivElement | undefined;
  let programmatic = false;
  let settleTimer: ReturnType<typeof setTimeout> | undefined;

  const scrollTo = (id: SettingsSectionId, behavior: ScrollBehavior, offset = SCROLL_SPY_OFFSET_PX) => {
    programmatic = true;
    clearTimeout(settleTimer);
    setActive(id);
    const element = elements.get(id);
    if (!content || !element) return;
    content.scrollTo({ top: element.offsetTop - offset, behavior });
  };

  // Opened at a section, the page shows that section's top at the top of the view, and keeps it
  // there while the sections above it take their size (their data arrives after the first
  // layout), until the person scrolls or chooses an entry.
  let held: SettingsSectionId | null = null;
  const holdInitial = () => {
    if (held) scrollTo(held, "instant", 0);
  };
  const release = () => {
    held = null;
  };

  const onScroll = () => {
    if (programmatic) {
      clearTimeout(settleTimer);
      settleTimer = setTimeout(() => (programmatic = false), PROGRAMMATIC_SCROLL_SETTLE_MS);
      return;
    }
    if (!content) return;
    const sections = SECTION_IDS.flatMap((id) => {
      const element = elements.get(id);
      return element ? [{ id, top: element.offsetTop }] : [];
    });
    if (sections.length > 0) setActive(activeSectionAt(sections, content));
  };

  // The focus goes with the reader to the chosen section's heading, so Tab goes on from there.
  const focusHeading = (id: SettingsSectionId) => {
    const heading = elements.get(id)?.querySelector<HTMLElement>("h2");
    if (!heading) return;
    if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
    heading.focus({ preventScroll: true });
  };
  onMount(() => {
    if (initial !== "account") {
      held = initial;
      holdInitial();
      // Whatever the person does to scroll the content ends the hold.
      const scrolling = ["wheel", "pointerdown", "touchstart", "keydown"] as const;
      for (const name of scrolling) content?.addEventListener(name, release, { passive: true });
      onCleanup(() => {
        for (const name of scrolling) content?.removeEventListener(name, release);
      });
      // Whatever may move the section or let the view reach it: a section above or below taking
      // its size (observed, and also as its content changes), a picture that finished loading.
      if (column) {
        const sections = column;
        if (typeof ResizeObserver !== "undefined") {
          const resized = new ResizeObserver(() => holdInitial());
          resized.observe(sections);
          for (const child of Array.from(sections.children)) resized.observe(child);
          onCleanup(() => resized.disconnect());
        }
        if (typeof MutationObserver !== "undefined") {
          const changed = new MutationObserver(() => holdInitial());
          changed.observe(sections, { childList: true, subtree: true, characterData: true });
          onCleanup(() => changed.disconnect());
        }
        const loaded = () => holdInitial();
        sections.addEventListener("load", loaded, true);
        onCleanup(() => sections.removeEventListener("load", loaded, true));
      }
    }
    focusHeading(initial);
  });
  onCleanup(() => clearTimeout(settleTimer));

  const sectionContent: Record<SettingsSectionId, () => JSX.Element> = {
    account: () => <AccountSection />,
    points: () => <PointsSection onOpenPricing={props.onOpenPricing} />,
    billing: () => <BillingSection />,
    general: () => <GeneralSection />,
    contact: () => <ContactSection />,
    system: () => <SystemSection />,
    permission: () => <PermissionSection />,
  };
  const register = (id: SettingsSectionId) => (element: HTMLElement) => elements.set(id, element);
  const nav = (entries: SectionEntry[]) => (
    <For each={entries}>
      {(entry) => (
        <SettingsNavButton
          label={entry.label}
          icon={entry.icon}
          active={active() === entry.id}
          onClick={() => {
            release();
            scrollTo(entry.id, "smooth");
            focusHeading(entry.id);
          }}
        />
      )}
    </For>
  );

  return (
    <div data-testid="settings-page" class="flex h-full bg-gray-slate-1">
      <nav
        aria-label="设置"
        class={`flex w-[220px] shrink-0 flex-col gap-[16px] border-r border-gray-slate-4 px-[12px] ${
          props.compactTitlebar ? "pt-[8px]" : "pt-[36px]"
        }`}
      >
        <button type="button" class="flex items-center gap-[6px] text-[13px]" onClick={() => props.onClose()}>
          <ChevronLeft size={14} aria-hidden="true" />
          <img src={logoUrl} alt="Velquor" width={18} height={18} />
          返回应用
        </button>
        <div class="flex flex-col gap-[2px]">{nav(FIRST_GROUP)}</div>
        <div class="flex flex-col gap-[2px] border-t border-gray-slate-4 pt-[12px]">{nav(SECOND_GROUP)}</div>
      </nav>
      <div
        ref={content}
        data-testid="settings-content"
        class="relative min-w-0 flex-1 overflow-y-auto"
        onScroll={onScroll}
      >
        <div ref={column} class="mx-auto flex max-w-[860px] flex-col gap-[40px] px-[40px] py-[36px]">
          <For each={SECTION_IDS}>{(id) => <div ref={register(id)}>{sectionContent[id]()}</div>}</For>
        </div>
      </div>
    </div>
  );
}

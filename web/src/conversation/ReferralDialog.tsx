// The invitation dialog of the welcome page: the user's referral code with its share text,
// the friends invited so far and the activity rules. Every opening loads the referral
// information again; failures show as toasts and leave the defaults in place.
import { Dialog } from "@kobalte/core/dialog";
import ChevronLeft from "lucide-solid/icons/chevron-left";
import X from "lucide-solid/icons/x";
import { createEffect, createSignal, For, type JSX, on, Show } from "solid-js";
import { getAccessToken } from "../account/auth-store";
import { getReferrals } from "../account/api-client";
import { track } from "../analytics/analytics";
import { toast } from "../kit/toast";
import { productSiteUrl } from "../shell/deployment";
import { LINK_OPEN_FAILED_TEXT, openUrlOrTell } from "../shell/open-url";
import { REFERRAL_TEXTS, type ReferralInfo, readReferralInfo, referralFailureText, shareText } from "./referral";
import { createDialogFocus } from "../kit/dialog-focus";

export const REFERRAL_TITLE = "邀请奖励";

type RuleLink = { link: "/terms" | "/privacy"; text: string };
interface RuleParagraph {
  label?: string;
  emphasis?: boolean;
  parts: Array<string | RuleLink>;
}
interface RuleSection {
  title: string;
  paragraphs: RuleParagraph[];
}

const RULES: RuleSection[] = [
  {
    title: "活动时间",
    paragraphs: [{ parts: ["活动长期有效。Velquor 可能调整或结束本活动，调整前会在应用内公告。"] }],
  },
  {
    title: "参与方式",
    paragraphs: [
      { label: "邀请人：", parts: ["复制本页的专属邀请码，分享给还没有注册 Velquor 的好友。"] },
      { label: "好友：", parts: ["注册时填写你的邀请码，并完成首次对话。"] },
    ],
  },
  {
    title: "奖励规则",
    paragraphs: [
      { parts: ["好友完成首次对话后，你和好友各得1份价值49元的涡轮加速包（含2000积分），奖励自动发放到账户。"] },
      { emphasis: true, parts: ["每位用户通过邀请最多可获得 5 份奖励。"] },
    ],
  },
  {
    title: "其他说明",
    paragraphs: [
      {
        parts: [
          "参与活动即表示你同意",
          { link: "/terms", text: "《用户协议》" },
          "和",
          { link: "/privacy", text: "《隐私政策》" },
          "。以不正当方式获得的奖励将被收回。",
        ],
      },
    ],
  },
];

function openRuleLink(path: string) {
  void openUrlOrTell(productSiteUrl(path), LINK_OPEN_FAILED_TEXT, "WelcomePage");
}

export interface ReferralDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function ReferralDialog(props: ReferralDialogProps): JSX.Element {
  const [rules, setRules] = createSignal(false);
  const [loading, setLoading] = createSignal(false);
  const [info, setInfo] = createSignal<ReferralInfo | null>(null);
  let generation = 0;

  const load = async () => {
    const token = getAccessToken();
    if (!token) {
      toast.error(REFERRAL_TEXTS.signInFirst);
      return;
    }
    const mine = ++generation;
    setLoading(true);
    try {
      const answer = readReferralInfo(await getReferrals(token));
      if (mine === generation) setInfo(answer);
    } catch (error) {
      if (mine === generation) toast.error(referralFailureText(error));
    } finally {
      if (mine === generation) setLoading(false);
    }
  };

  createEffect(
    on(
      () => props.open,
      (open) => {
        if (!open) {
          generation += 1;
          setLoading(false);
          return;
        }
        setRules(false);
        track("activity_intro_exposed");
        void load();
      },
    ),
  );

  const code = () => info()?.referral_code || "";
  const copy = async () => {
    track("referral_code_copy_clicked");
    if (!code()) return;
    try {
      await navigator.clipboard.writeText(shareText(code()));
      toast.success(REFERRAL_TEXTS.copied);
    } catch {
      toast.error(REFERRAL_TEXTS.copyFailed);
    }
  };

  const records = () => info()?.referral_records ?? [];

  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange} modal>
      <Dialog.Portal>
        <Dialog.Overlay class="fixed inset-0 z-[60] bg-black/30 backdrop-blur-[4px]" />
        <div class="fixed inset-0 z-[60] flex items-center justify-center">
          <Dialog.Content
            {...createDialogFocus()}
            class="relative w-[400px] rounded-[12px] bg-white p-[20px] shadow-lg"
          >
            <Dialog.Title class="sr-only">{REFERRAL_TITLE}</Dialog.Title>
            <Dialog.CloseButton aria-label="关闭" class="absolute right-[12px] top-[12px] text-gray-slate-10">
              <X size={16} aria-hidden="true" />
            </Dialog.CloseButton>
            <Show when={rules()} fallback={<MainView />}>
              <RulesView />
            </Show>
          </Dialog.Content>
        </div>
      </Dialog.Portal>
    </Dialog>
  );

  function MainView(): JSX.Element {
    return (
      <div class="flex flex-col items-center gap-[12px] text-center">
        <span class="rounded-full bg-[var(--brand-bg-subtle)] px-[10px] py-[2px] text-[12px] text-[var(--brand-text)]">
          Velquor 邀请计划
        </span>
        <h2 class="text-[18px] font-semibold text-gray-slate-12">邀请好友，一起加速</h2>
        <p class="text-[13px] text-gray-slate-11">
          好友使用你的邀请码注册并完成首次对话，
          <br />
          你和好友各得1份价值49元的涡轮加速包（含2000积分）。
        </p>
        <div class="flex w-full flex-col items-center gap-[6px] rounded-[10px] bg-gray-slate-2 p-[12px]">
          <span class="text-[12px] text-gray-slate-10">专属邀请码</span>
          <div class="flex items-center gap-[10px]">
            <span
              aria-label="专属邀请码"
              class="font-mono text-[24px] font-semibold tracking-[0.3em] text-gray-slate-12"
            >
              {code() || REFERRAL_TEXTS.placeholderCode}
            </span>
            <button
              type="button"
              disabled={loading()}
              onClick={() => void copy()}
              class="rounded-[6px] border border-gray-slate-6 px-[10px] py-[2px] text-[12px] disabled:opacity-50"
            >
              复制
            </button>
          </div>
        </div>
        <div class="flex w-full justify-around text-[13px] text-gray-slate-12">
          <span>{`已邀请 ${info()?.invitee_count ?? 0} /5 人`}</span>
          <span>{`已获得 ${info()?.reward_credits ?? 0} 积分`}</span>
        </div>
        <Show
          when={records().length > 0}
          fallback={
            <div class="flex flex-col gap-[2px] py-[8px] text-[12px] text-gray-slate-10">
              <span>暂无邀请记录</span>
              <span>邀请用户后，邀请记录将展示在这里</span>
            </div>
          }
        >
          <table class="w-full text-[12px]">
            <thead>
              <tr class="text-gray-slate-10">
                <th class="py-[4px] font-normal">用户手机号</th>
                <th class="py-[4px] font-normal">邀请时间</th>
              </tr>
            </thead>
            <tbody>
              <For each={records()}>
                {(record) => (
                  <tr>
                    <td class="py-[4px]">{record.mobile_phone}</td>
                    <td class="py-[4px]">{record.invited_at}</td>
                  </tr>
                )}
              </For>
            </tbody>
          </table>
        </Show>
        <button
          type="button"
          onClick={() => {
            track("activity_rules_clicked");
            setRules(true);
          }}
          class="text-[12px] text-gray-slate-10 underline"
        >
          活动说明
        </button>
      </div>
    );
  }

  function RulesView(): JSX.Element {
    const linkKeys = (event: KeyboardEvent, path: string) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      openRuleLink(path);
    };
    return (
      <div class="flex flex-col gap-[12px]">
        <button
          type="button"
          onClick={() => setRules(false)}
          class="flex items-center gap-[2px] self-start text-[13px] text-gray-slate-11"
        >
          <ChevronLeft size={14} aria-hidden="true" />
          返回
        </button>
        <h2 class="text-[16px] font-semibold text-gray-slate-12">“邀请新用户得积分”活动</h2>
        <For each={RULES}>
          {(section) => (
            <section class="flex flex-col gap-[4px]">
              <h3 class="text-[13px] font-semibold text-gray-slate-12">{section.title}</h3>
              <For each={section.paragraphs}>
                {(paragraph) => (
                  <p class={`text-[12px] ${paragraph.emphasis ? "font-medium text-amber-700" : "text-gray-slate-11"}`}>
                    <Show when={paragraph.label}>
                      <b>{paragraph.label}</b>
                    </Show>
                    <For each={paragraph.parts}>
                      {(part) =>
                        typeof part === "string" ? (
                          part
                        ) : (
                          <span
                            role="link"
                            tabIndex={0}
                            onClick={() => openRuleLink(part.link)}
                            onKeyDown={(event) => linkKeys(event, part.link)}
                            class="cursor-pointer text-[var(--brand-text)] underline"
                          >
                            {part.text}
                          </span>
                        )
                      }
                    </For>
                  </p>
                )}
              </For>
            </section>
          )}
        </For>
      </div>
    );
  }
}

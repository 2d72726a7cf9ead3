// The two long-text dialogs of the pricing page: the paid-service agreement (wide) and the
// first-purchase campaign rules (narrow). The body scrolls; only "关闭" closes.
import { Dialog } from "@kobalte/core/dialog";
import { For, type JSX } from "solid-js";
import { ModalFrame } from "./ModalFrame";

export interface TextDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  size: "wide" | "narrow";
  children: JSX.Element;
}

export function TextDialog(props: TextDialogProps): JSX.Element {
  const wide = () => props.size === "wide";
  return (
    <ModalFrame
      open={props.open}
      label={props.title}
      closeLabel="关闭"
      onClose={() => props.onOpenChange(false)}
      style={{
        width: wide() ? "min(760px, calc(100vw - 48px))" : "min(400px, calc(100vw - 48px))",
        height: wide() ? "min(500px, calc(100vh - 48px))" : "min(548px, calc(100vh - 48px))",
      }}
    >
      <Dialog.Title
        class={`px-[24px] pb-[12px] pt-[20px] text-[16px] font-semibold ${wide() ? "text-center" : "text-left"}`}
      >
        {props.title}
      </Dialog.Title>
      <div class="min-h-0 flex-1 overflow-y-auto px-[24px] pb-[24px] text-[13px] leading-[22px] text-gray-slate-11">
        {props.children}
      </div>
    </ModalFrame>
  );
}

const CAMPAIGN_SECTIONS: readonly { title: string; lines: readonly string[] }[] = [
  { title: "一、活动时间", lines: ["即日起至2026年12月31日"] },
  { title: "二、活动对象", lines: ["Velquor注册用户中，尚未完成过积分充值的用户。"] },
  {
    title: "三、活动内容",
    lines: [
      "活动期间，符合条件的用户首次购买涡轮加速包，可享受首充¥9.9特惠价格(原价¥49)。",
      "首充优惠仅限使用一次，仅适用于涡轮加速包。完成首充后，再次购买将恢复日常价格。",
    ],
  },
  {
    title: "四、优惠规则",
    lines: [
      "首充优惠仅适用于用户首次充值订单。",
      "每个账号仅可享受一次首充优惠。",
      "首充优惠不可拆分使用，不可与其他优惠活动叠加。",
      "订单支付成功后，积分将自动充值到账。",
      "购买所得积分永久有效，可用于Velquor所有功能。",
      "涡轮加速包与火箭加速包仅在积分额度上存在差异，Velquor功能全量开放。",
    ],
  },
  {
    title: "五、其他说明",
    lines: [
      "如用户存在恶意注册、异常交易、违规使用等行为，Velquor有权取消其优惠资格，并根据实际情况限制相关账号继续参与活动。",
    ],
  },
];
const CAMPAIGN_CLOSING_LINE = "";

function Sections(props: { sections: readonly { title: string; lines: readonly string[] }[] }): JSX.Element {
  return (
    <For each={props.sections}>
      {(section) => (
        <section class="mb-[12px]">
          <h3 class="mb-[4px] font-semibold text-gray-slate-12">{section.title}</h3>
          <For each={section.lines}>{(line) => <p>{line}</p>}</For>
        </section>
      )}
    </For>
  );
}

export function CampaignRulesDialog(props: { open: boolean; onOpenChange: (open: boolean) => void }): JSX.Element {
  return (
    <TextDialog open={props.open} onOpenChange={props.onOpenChange} title="Velquor首充优惠活动规则" size="narrow">
      <Sections sections={CAMPAIGN_SECTIONS} />
      <p class="text-[11px] text-gray-slate-9">{CAMPAIGN_CLOSING_LINE}</p>
    </TextDialog>
  );
}

// The agreement's paragraphs are the product's legal text and come with it; until then each
// section carries the placeholder below.
const AGREEMENT_PLACEHOLDER = "（本节条款随产品法律文本提供。）";
const AGREEMENT_SECTION_TITLES = [
  "一、服务说明",
  "二、账号与账号安全",
  "三、付费套餐与积分",
  "四、订单、支付与服务开通",
  "五、退款与取消",
  "六、使用限制",
  "七、数据与隐私",
  "八、知识产权",
  "九、发票与账单",
  "十、服务变更、中断与终止",
  "十一、赔偿",
  "十二、责任限制",
  "十三、争议解决",
  "十四、其他",
];

export function PaidServiceAgreementDialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}): JSX.Element {
  return (
    <TextDialog open={props.open} onOpenChange={props.onOpenChange} title="Velquor 付费服务协议" size="wide">
      <p class="mb-[12px]">{AGREEMENT_PLACEHOLDER}</p>
      <Sections sections={AGREEMENT_SECTION_TITLES.map((title) => ({ title, lines: [AGREEMENT_PLACEHOLDER] }))} />
    </TextDialog>
  );
}

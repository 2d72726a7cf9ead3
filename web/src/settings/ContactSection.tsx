// "联系我们": the two QR pictures on the static file host.
import { For, type JSX } from "solid-js";
import { Picture } from "../kit/Picture";
import { deployment } from "../shell/deployment";
import { SectionFrame } from "./SectionFrame";

const CARDS = [
  { title: "官方社群", path: "/common/assets/images/velquor_qrcode.png", description: "扫码加入官方微信群" },
  { title: "关注公众号", path: "/common/assets/images/velquor_official_qrcode.png", description: "扫描获取更多资讯" },
];

function staticUrl(path: string): string | undefined {
  const base = deployment().static_files_base;
  return base ? `${base.replace(/\/+$/, "")}${path}` : undefined;
}

export function ContactSection(): JSX.Element {
  return (
    <SectionFrame title="联系我们" bordered={false}>
      <div class="flex flex-wrap gap-[16px]">
        <For each={CARDS}>
          {(card) => (
            <div class="flex flex-col items-center gap-[8px] rounded-[12px] border border-gray-slate-4 p-[16px]">
              <div class="text-[14px] font-medium">{card.title}</div>
              <Picture src={staticUrl(card.path)} alt={card.title} width={170} height={170} />
              <div class="text-[12px] text-gray-slate-10">{card.description}</div>
            </div>
          )}
        </For>
      </div>
    </SectionFrame>
  );
}

// The icons of the two payment channels: drawings of our own in each channel's colour (a coin
// for the checkout page, a chat bubble holding a coin for the QR code), not the payment
// services' marks.
import type { JSX } from "solid-js";
import type { PaymentChannel } from "./paid-model";

const COLOUR: Record<PaymentChannel, string> = { alipay: "#1677ff", wechat: "#07c160" };

/** The yuan sign, centred on (cx, cy). */
function Yuan(props: { cx: number; cy: number }): JSX.Element {
  const { cx, cy } = props;
  return (
    <path
      d={`M${cx - 2.5} ${cy - 3.5}L${cx} ${cy}L${cx + 2.5} ${cy - 3.5}M${cx} ${cy}V${cy + 4}M${cx - 2.5} ${cy + 0.5}H${cx + 2.5}M${cx - 2.5} ${cy + 2.5}H${cx + 2.5}`}
      fill="none"
      stroke="currentColor"
      stroke-width="1.4"
      stroke-linecap="round"
      stroke-linejoin="round"
    />
  );
}

export function PaymentChannelIcon(props: { channel: PaymentChannel; size?: number }): JSX.Element {
  const size = () => props.size ?? 18;
  return (
    <svg
      data-channel-icon={props.channel}
      width={size()}
      height={size()}
      viewBox="0 0 20 20"
      aria-hidden="true"
      class="shrink-0"
      style={{ color: "#fff" }}
    >
      <rect width="20" height="20" rx="5" fill={COLOUR[props.channel]} />
      {props.channel === "alipay" ? (
        <>
          <circle cx="10" cy="10" r="6" fill="none" stroke="currentColor" stroke-width="1.4" />
          <Yuan cx={10} cy={10} />
        </>
      ) : (
        <>
          <path
            d="M10 4.2c-3.5 0-6.2 2.3-6.2 5.1 0 1.5.8 2.9 2.1 3.8l-.5 2.3 2.6-1.3c.6.2 1.3.3 2 .3 3.5 0 6.2-2.3 6.2-5.1S13.5 4.2 10 4.2Z"
            fill="currentColor"
          />
          <g style={{ color: COLOUR.wechat }}>
            <Yuan cx={10} cy={9.3} />
          </g>
        </>
      )}
    </svg>
  );
}

// "修改头像": frames the picked picture in a 200 px square (drag and zoom) and uploads the
// framed square as a 280 × 280 PNG.
import ZoomIn from "lucide-solid/icons/zoom-in";
import ZoomOut from "lucide-solid/icons/zoom-out";
import { createSignal, type JSX, Show } from "solid-js";
import { ApiError, updateUser, uploadImage } from "../account/api-client";
import { getAccessToken, refreshUserInfo } from "../account/auth-store";
import { Button } from "../kit/Button";
import { toast } from "../kit/toast";
import { DialogShell, NEED_SIGN_IN, SERVER_FAULT } from "./SettingsDialog";
import {
  canDrag,
  clampOffset,
  MAX_ZOOM_LEVEL,
  type Offset,
  placement,
  renderAvatar,
  type Size,
  VIEWPORT_PX,
} from "./avatar-framing";

/** A picked picture the web view cannot decode. */
export const PICTURE_UNREADABLE = "图片无法读取，请换一张图片";

export function AvatarDialog(props: { source: string | null; onOpenChange: (open: boolean) => void }): JSX.Element {
  const [natural, setNatural] = createSignal<Size | null>(null);
  const [level, setLevel] = createSignal(0);
  const [offset, setOffset] = createSignal<Offset>({ x: 0, y: 0 });
  const [saving, setSaving] = createSignal(false);
  let image: HTMLImageElement | undefined;
  let drag: { x: number; y: number; from: Offset } | null = null;

  const zoom = (step: number) => {
    const size = natural();
    const next = Math.min(MAX_ZOOM_LEVEL, Math.max(0, level() + step));
    setLevel(next);
    if (size) setOffset(clampOffset(offset(), size, next));
  };

  const save = async () => {
    const size = natural();
    if (saving() || !size || !image) return;
    const token = getAccessToken();
    if (!token) return void toast.error(NEED_SIGN_IN);
    setSaving(true);
    try {
      const png = await renderAvatar(image, size, level(), offset());
      const answer = await uploadImage(token, png);
      await updateUser(token, { avatar_url: answer.avatar_url });
      toast.success("头像修改成功");
      // The shown picture follows the reloaded record; a slow service does not hold the dialog.
      void refreshUserInfo();
      props.onOpenChange(false);
    } catch (e) {
      if (e instanceof ApiError && e.status === 401) toast.show(e.message);
      else if (e instanceof ApiError) toast.error(e.status >= 500 ? SERVER_FAULT : e.message);
      else toast.error("修改失败，请检查网络连接");
    } finally {
      setSaving(false);
    }
  };

  const at = () => {
    const size = natural();
    return size ? placement(size, level(), offset()) : null;
  };

  return (
    <DialogShell open={props.source !== null} onOpenChange={props.onOpenChange} title="修改头像">
      <div class="flex flex-col items-center gap-[12px]">
        <div
          role="img"
          aria-label="头像取景"
          class="relative overflow-hidden rounded-full bg-gray-slate-3"
          style={{
            width: `${VIEWPORT_PX}px`,
            height: `${VIEWPORT_PX}px`,
            cursor: natural() && canDrag(natural()!, level()) ? "move" : "default",
          }}
          onPointerDown={(e) => {
            const size = natural();
            if (!size || !canDrag(size, level())) return;
            e.currentTarget.setPointerCapture?.(e.pointerId);
            drag = { x: e.clientX, y: e.clientY, from: offset() };
          }}
          onPointerMove={(e) => {
            const size = natural();
            if (!drag || !size) return;
            const moved = { x: drag.from.x + e.clientX - drag.x, y: drag.from.y + e.clientY - drag.y };
            setOffset(clampOffset(moved, size, level()));
          }}
          onPointerUp={() => (drag = null)}
          onPointerCancel={() => (drag = null)}
        >
          <Show when={props.source}>
            {(source) => (
              <img
                ref={image}
                src={source()}
                alt=""
                draggable={false}
                class="absolute max-w-none select-none"
                style={
                  at()
                    ? {
                        left: `${at()!.left}px`,
                        top: `${at()!.top}px`,
                        width: `${at()!.width}px`,
                        height: `${at()!.height}px`,
                      }
                    : { visibility: "hidden" }
                }
                onLoad={(e) => {
                  setNatural({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight });
                  setLevel(0);
                  setOffset({ x: 0, y: 0 });
                }}
                onError={() => toast.error(PICTURE_UNREADABLE)}
              />
            )}
          </Show>
        </div>
        <div class="flex items-center gap-[8px]">
          <Button size="xs" variant="outline" aria-label="缩小" disabled={level() <= 0} onClick={() => zoom(-1)}>
            <ZoomOut size={14} aria-hidden="true" />
          </Button>
          <Button
            size="xs"
            variant="outline"
            aria-label="放大"
            disabled={level() >= MAX_ZOOM_LEVEL}
            onClick={() => zoom(1)}
          >
            <ZoomIn size={14} aria-hidden="true" />
          </Button>
        </div>
      </div>
      <div class="mt-[18px] flex justify-end gap-[8px]">
        <Button size="xs" variant="outline" disabled={saving()} onClick={() => props.onOpenChange(false)}>
          取消
        </Button>
        <Button size="xs" disabled={saving() || !natural()} onClick={() => void save()}>
          保存
        </Button>
      </div>
    </DialogShell>
  );
}

// The stand-in CAPTCHA widget (the vendor's script). Loading it defines
// window.initAliyunCaptcha(options); it reads window.AliyunCaptchaConfig {region, prefix}.
// options: SceneId, mode "popup", element and button (selectors), slideStyle {width, height},
// success(param), getInstance(instance), onError({code, msg}), onClose().
// A click on the button opens a popup: drag the slider to its end, or press "完成验证"
// (data-testid="captcha-solve"), and the widget asks its service for a single-use
// verification parameter and hands it to success(). The service picks a test mode when it
// serves this file (see routes/captcha.js): ok, init-error, init-throw, blank-param,
// no-initialiser.
(function () {
  'use strict';
  const MODE = '__CAPTCHA_MODE__';
  const PREFIXES = ['vqtest'];
  const SCENES = ['vqscene1'];
  const VERIFY_URL = new URL('/captcha/verify', document.currentScript.src).href;
  if (MODE === 'no-initialiser') return;

  function styled(tag, css, attributes) {
    const element = document.createElement(tag);
    element.style.cssText = css;
    for (const [name, value] of Object.entries(attributes || {})) element.setAttribute(name, value);
    return element;
  }

  function openPopup(options, config) {
    const width = (options.slideStyle && options.slideStyle.width) || 360;
    const height = (options.slideStyle && options.slideStyle.height) || 40;
    const backdrop = styled('div', 'position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.35);');
    const dialog = styled('div', `width:${width + 40}px;padding:16px 20px;border-radius:8px;background:#fff;box-shadow:0 8px 24px rgba(0,0,0,.2);`, {
      role: 'dialog', 'aria-label': '安全验证',
    });
    const title = styled('div', 'display:flex;justify-content:space-between;align-items:center;margin-bottom:12px;font-size:14px;');
    title.append('请完成安全验证');
    const close = styled('button', 'border:0;background:none;font-size:18px;cursor:pointer;', { type: 'button', 'aria-label': '关闭验证' });
    close.textContent = '×';
    title.append(close);
    const track = styled('div', `position:relative;width:${width}px;height:${height}px;border-radius:4px;background:#eef0f3;user-select:none;`, {
      'data-testid': 'captcha-slider',
    });
    const handle = styled('div', `position:absolute;left:0;top:0;width:${height}px;height:${height}px;border-radius:4px;background:#1f2937;cursor:grab;touch-action:none;`);
    track.append(handle);
    const solve = styled('button', 'margin-top:12px;width:100%;height:32px;border:0;border-radius:4px;background:#1f2937;color:#fff;cursor:pointer;', {
      type: 'button', 'data-testid': 'captcha-solve',
    });
    solve.textContent = '完成验证';
    dialog.append(title, track, solve);
    backdrop.append(dialog);
    document.body.append(backdrop);

    let done = false;
    const finish = (closed) => {
      if (done) return;
      done = true;
      backdrop.remove();
      if (closed && typeof options.onClose === 'function') options.onClose();
    };
    const complete = async () => {
      if (done) return;
      solve.disabled = true;
      try {
        const answer = await fetch(VERIFY_URL, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ prefix: config.prefix, scene: options.SceneId }),
        });
        if (!answer.ok) throw new Error(`verify answered ${answer.status}`);
        const { param } = await answer.json();
        finish(false);
        options.success(MODE === 'blank-param' ? '  ' : param);
      } catch (error) {
        solve.disabled = false;
        if (typeof options.onError === 'function') options.onError({ code: 'VERIFY_FAILED', msg: error.message });
      }
    };
    solve.addEventListener('click', complete);
    close.addEventListener('click', () => finish(true));
    let startX = null;
    handle.addEventListener('pointerdown', (event) => {
      startX = event.clientX;
      handle.setPointerCapture(event.pointerId);
    });
    handle.addEventListener('pointermove', (event) => {
      if (startX === null) return;
      const left = Math.max(0, Math.min(width - height, event.clientX - startX));
      handle.style.left = `${left}px`;
    });
    handle.addEventListener('pointerup', () => {
      const left = parseFloat(handle.style.left) || 0;
      startX = null;
      if (left >= width - height - 2) complete();
      else handle.style.left = '0px';
    });
  }

  window.initAliyunCaptcha = function initAliyunCaptcha(options) {
    if (MODE === 'init-throw') throw new Error('验证组件初始化异常');
    const config = window.AliyunCaptchaConfig || {};
    setTimeout(() => {
      const fail = (code, msg) => typeof options.onError === 'function' && options.onError({ code, msg });
      if (MODE === 'init-error') return fail('INIT_FAILED', '验证服务暂不可用');
      if (!PREFIXES.includes(config.prefix)) return fail('PREFIX_INVALID', '');
      if (!SCENES.includes(options.SceneId)) return fail('SCENE_INVALID', '');
      const button = document.querySelector(options.button);
      if (!button || !document.querySelector(options.element)) return fail('ELEMENT_MISSING', '');
      button.addEventListener('click', () => openPopup(options, config));
      options.getInstance({ destroy() {} });
    }, 0);
  };
})();

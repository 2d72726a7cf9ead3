// The CAPTCHA frame: the page embeds this document in a sandboxed frame of the CAPTCHA's own
// origin, so the vendor widget never runs next to the desktop bridge. The page sends
//   {channel, type: "init", prefix, sceneId, scriptUrl, options}  and later  {channel, type: "open"}
// and hears back only
//   {channel, type: "ready"} | {channel, type: "verified", param} | {channel, type: "closed"}
// ("closed" also when Escape is pressed in the frame)
//   | {channel, type: "error", kind, code, msg}
// where kind is "load_failed", "no_initialiser", "unavailable", "vendor" (the widget's onError)
// or "init_threw". `channel` is the page's random id for this frame (in the address fragment).
(function () {
  'use strict';
  const SCRIPT_ID = 'aliyun-captcha-v3-script';
  const channel = new URLSearchParams(location.hash.slice(1)).get('channel') || '';
  let parentOrigin = null;
  let started = false;

  function post(message) {
    if (parentOrigin === null) return;
    // An opaque parent origin cannot be named; the parent is then the only one who can listen.
    parent.postMessage(Object.assign({ channel }, message), parentOrigin === 'null' ? '*' : parentOrigin);
  }

  function fail(kind, code, msg) {
    post({ type: 'error', kind, code: code == null ? null : String(code), msg: msg == null ? null : String(msg) });
  }

  function loadWidget(scriptUrl, prefix) {
    window.AliyunCaptchaConfig = { region: 'cn', prefix };
    if (typeof window.initAliyunCaptcha === 'function') return Promise.resolve();
    return new Promise((resolve, reject) => {
      document.getElementById(SCRIPT_ID)?.remove();
      const script = document.createElement('script');
      script.id = SCRIPT_ID;
      script.src = scriptUrl;
      script.async = true;
      script.onload = () => (typeof window.initAliyunCaptcha === 'function' ? resolve() : reject('no_initialiser'));
      script.onerror = () => reject('load_failed');
      document.head.appendChild(script);
    });
  }

  async function start(init) {
    let url;
    try {
      url = new URL(String(init.scriptUrl), location.href);
    } catch {
      return fail('load_failed');
    }
    // Only the widget published beside this frame runs here.
    if (url.origin !== location.origin) return fail('load_failed');
    try {
      await loadWidget(url.href, String(init.prefix || ''));
    } catch (kind) {
      return fail(kind === 'no_initialiser' ? 'no_initialiser' : 'load_failed');
    }
    if (typeof window.initAliyunCaptcha !== 'function') return fail('unavailable');
    const options = Object.assign({}, init.options || {}, {
      SceneId: String(init.sceneId || ''),
      mode: 'popup',
      element: '#captcha-element',
      button: '#captcha-button',
      success: (param) => post({ type: 'verified', param: typeof param === 'string' ? param : null }),
      getInstance: () => post({ type: 'ready' }),
      onError: (error) => fail('vendor', error && error.code, error && error.msg),
      onClose: () => post({ type: 'closed' }),
    });
    try {
      await window.initAliyunCaptcha(options);
    } catch (error) {
      fail('init_threw', null, error && error.message);
    }
  }

  // Escape closes the popup as its close button does.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && started) post({ type: 'closed' });
  });

  window.addEventListener('message', (event) => {
    if (event.source !== window.parent) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || data.channel !== channel) return;
    if (data.type === 'init' && !started) {
      started = true;
      parentOrigin = event.origin;
      start(data);
    } else if (data.type === 'open' && started && event.origin === parentOrigin) {
      document.getElementById('captcha-button').click();
    }
  });
})();

// Puts the checkout page of an order into the window the way the payment dialog frames it
// (same sandbox, same attributes) and answers once the frame has loaded it: {loaded, src}.
const [url] = arguments;
const done = arguments[arguments.length - 1];
const frame = document.createElement('iframe');
frame.title = '支付宝支付';
frame.setAttribute('sandbox', 'allow-scripts allow-forms allow-same-origin allow-popups');
frame.setAttribute('scrolling', 'no');
frame.tabIndex = -1;
frame.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:400px;z-index:99999;background:#fff';
frame.dataset.testid = 'checkout-frame';
const timer = setTimeout(() => done({ loaded: false, src: frame.src }), 15000);
frame.addEventListener('load', () => {
  clearTimeout(timer);
  done({ loaded: true, src: frame.src });
});
frame.src = url;
document.body.appendChild(frame);

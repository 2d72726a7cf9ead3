// Loads each address of `args.urls` as an image in the page; answers, per address, the
// image's natural width or "error".
const load = (url) =>
  new Promise((done) => {
    const img = new Image();
    img.onload = () => done(img.naturalWidth);
    img.onerror = () => done("error");
    img.src = url;
    document.body.append(img);
  });
const out = {};
for (const url of args.urls) out[url] = await load(url);
return out;

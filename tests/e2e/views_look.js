// Reads what a person would notice in the view, by arguments[0]; null while that is not shown.
//   "headings"  every shown heading: its text, font size and line height, and whether its box
//               cuts its own text (taller content than box)
//   "title"     the session title in the title bar: text, whether it is cut short, its tooltip,
//               its width, the bar's and the room inside the bar's padding
//   "code"      the font size of the code in the first code block of a reply
//   "switch"    the background colour of the first switch that is on
//   "billing"   the order table's width, the width its card shows and the width it scrolls
//               over, each order number with whether it shows whole, whether the last
//               column of the first row lies inside the card's view, and the card's faded edges
//   "notice"    the rectangle of the pending notice "有任务正在等待你的确认" and the window's width
//   "usage"     the track colour of the credit usage bar
//   "pictures"  every picture: its name and whether it loaded; and the stand-ins shown instead
//   "card"      the rectangle of the newest card that waits for the user and of the message list
//   "sidebar"   whether the right sidebar shows and the width of the conversation column
//   "rail"      the rectangle of the user messages' position marks and those of the shown user
//               bubbles
const [what] = arguments;
const shown = (e) => e.getClientRects().length > 0;
const box = (e) => {
  const r = e.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
};
switch (what) {
  case "headings": {
    const headings = [...document.querySelectorAll("h1, h2, h3")].filter((h) => shown(h) && h.textContent.trim());
    if (!headings.length) return null;
    return headings.map((h) => {
      const style = getComputedStyle(h);
      return {
        text: h.textContent.trim(),
        fontSize: parseFloat(style.fontSize),
        lineHeight: parseFloat(style.lineHeight),
      };
    });
  }
  case "title": {
    const bar = document.querySelector("[data-testid=session-title-bar]");
    const title = bar && bar.querySelector("h1");
    if (!title || !title.textContent.trim()) return null;
    return {
      text: title.textContent.trim(),
      cut: title.scrollWidth > title.clientWidth + 1,
      tooltip: title.getAttribute("title"),
      width: title.getBoundingClientRect().width,
      barWidth: bar.getBoundingClientRect().width,
      room:
        bar.clientWidth - parseFloat(getComputedStyle(bar).paddingLeft) - parseFloat(getComputedStyle(bar).paddingRight),
    };
  }
  case "code": {
    const code = document.querySelector("[data-markdown] pre code");
    return code ? parseFloat(getComputedStyle(code).fontSize) : null;
  }
  case "switch": {
    const on = document.querySelector("[role=switch][aria-checked=true]");
    return on ? getComputedStyle(on).backgroundColor : null;
  }
  case "billing": {
    const table = document.querySelector("table[aria-label=账单]");
    if (!table || !table.querySelector("tbody tr td")) return null;
    const card = table.parentElement;
    const seen = card.getBoundingClientRect();
    const last = table.querySelector("tbody tr td:last-child").getBoundingClientRect();
    return {
      table: table.getBoundingClientRect().width,
      card: card.clientWidth,
      scrolls: card.scrollWidth,
      scrolled: card.scrollLeft,
      lastColumnSeen: last.left >= seen.left - 0.5 && last.right <= seen.right + 0.5,
      // The edges of the card that fade (more columns lie beyond them): "left", "right".
      fades: [...card.parentElement.querySelectorAll("[data-testid^=edge-fade-]")]
        .filter(shown)
        .map((e) => e.dataset.testid.slice("edge-fade-".length)),
      numbers: [...table.querySelectorAll("tbody tr td:first-child")].map((cell) => ({
        text: cell.textContent.trim(),
        whole: cell.scrollWidth <= cell.clientWidth,
      })),
    };
  }
  case "notice": {
    const notice = [...document.querySelectorAll("[role=status]")].find(
      (e) => shown(e) && e.textContent.includes("有任务正在等待你的确认"),
    );
    return notice ? { notice: box(notice), window: window.innerWidth } : null;
  }
  case "usage": {
    const bar = document.querySelector("progress[aria-label=积分用量]");
    return bar ? { value: bar.value, track: getComputedStyle(bar).backgroundColor } : null;
  }
  case "pictures": {
    const images = [...document.images].filter(shown);
    if (images.some((i) => !i.complete)) return null;
    return {
      images: images.map((i) => ({ alt: i.alt, loaded: i.naturalWidth > 0 })),
      standIns: [...document.querySelectorAll("[data-picture-stand-in]")].filter(shown).map((d) => d.getAttribute("aria-label")),
    };
  }
  case "card": {
    const cards = [...document.querySelectorAll("[data-arrival-key]")].filter(shown);
    const list = document.querySelector("[role=log]");
    if (!cards.length || !list) return null;
    return { card: box(cards[cards.length - 1]), list: box(list) };
  }
  case "sidebar": {
    const main = document.querySelector("main");
    if (!main) return null;
    return {
      collapsed: !!document.querySelector("button[aria-label=展开右侧边栏]"),
      column: main.getBoundingClientRect().width,
    };
  }
  case "rail": {
    const rail = document.querySelector("nav[aria-label=用户消息快捷导航]");
    if (!rail || !shown(rail)) return null;
    const bubbles = [...document.querySelectorAll("[data-testid=user-bubble-text]")].filter(shown);
    return { rail: box(rail), bubbles: bubbles.map((text) => box(text.parentElement)) };
  }
  default:
    throw new Error(`nothing to look at called ${what}`);
}

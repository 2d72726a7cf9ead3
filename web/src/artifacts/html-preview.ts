// Prepares an HTML file for its preview frame: in-page anchors stay in the frame, web links stay
// for the browser, every other address is disabled so the frame never navigates anywhere.
export const FRAME_SANDBOX = "allow-same-origin";

export function prepareHtml(text: string): string {
  const doc = new DOMParser().parseFromString(text, "text/html");
  let changed = false;
  for (const link of Array.from(doc.querySelectorAll("[href]"))) {
    if (link.tagName.toLowerCase() !== "a" && link.tagName.toLowerCase() !== "area") continue;
    const href = link.getAttribute("href") ?? "";
    if (href.startsWith("#")) {
      link.setAttribute("href", `about:srcdoc${href}`);
      link.removeAttribute("target");
      changed = true;
    } else if (!href.startsWith("about:srcdoc#") && !/^https?:/i.test(href.trim())) {
      link.removeAttribute("href");
      link.setAttribute("data-disabled-href", href);
      changed = true;
    }
  }
  if (!changed) return text;
  const doctype = doc.doctype ? `<!DOCTYPE ${doc.doctype.name}>` : "";
  return doctype + doc.documentElement.outerHTML;
}

/** The in-frame target of an anchor address ("#x" or "about:srcdoc#x"); null for any other address. */
export function anchorTarget(href: string): string | null {
  const match = /^(?:about:srcdoc)?#(.*)$/.exec(href);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1] ?? "");
  } catch {
    return match[1] ?? "";
  }
}

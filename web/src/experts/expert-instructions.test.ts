import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import type { UserMessageLayout } from "../shell/command-types";
import {
  buildContinuationParts,
  buildExpertInstructions,
  defaultPolicy,
  mergeExpertDisplay,
  parseExpertCall,
  parseExpertQuestion,
  skillNames,
} from "./expert-instructions";
import { dataAnalyst, pptDesigner, testCatalog } from "./test-catalogue";

const golden = (name: string) => readFileSync(join(dirname(fileURLToPath(import.meta.url)), "golden", name), "utf8");

describe("instruction texts", () => {
  const stopped = { rejectedExpertIds: [], consecutiveRejections: 2, stopped: true };
  const rejectedPpt = { rejectedExpertIds: ["ppt-designer"], consecutiveRejections: 1, stopped: false };
  it.each([
    ["first turn, no expert", null, defaultPolicy(), false, "first-turn-no-expert.txt"],
    ["first turn, no expert, one rejected", null, rejectedPpt, false, "first-turn-rejected.txt"],
    ["first turn, no expert, stopped", null, stopped, false, "first-turn-stopped.txt"],
    ["first turn with an expert (stopped policy lists all)", pptDesigner, stopped, false, "first-turn-expert.txt"],
    ["fallback or continuation without expert", null, defaultPolicy(), true, "final-no-expert.txt"],
    ["continuation with an expert", pptDesigner, defaultPolicy(), true, "final-expert.txt"],
  ])("%s matches its golden text byte for byte", (_case, expert, policy, final, file) => {
    expect(buildExpertInstructions(testCatalog(), expert, policy, final)).toBe(golden(file).replace(/\n$/, ""));
  });

  it("never lets a description or role text open or close one of our tags", () => {
    const text = buildExpertInstructions(testCatalog(), pptDesigner, defaultPolicy(), false);
    expect(text.match(/<\/?velquor_/gi)).toEqual(["<velquor_", "</velquor_", "<velquor_", "</velquor_"]);
  });

  it("names skills by the last path segment without query, fragment, zip extension or repeats", () => {
    expect(skillNames(pptDesigner)).toEqual(["Deck", "deck", "Chart"]);
    expect(skillNames({ skill_package_urls: ["https://a/x/Same.zip", "https://a/y/Same.Zip", "https://a/"] })).toEqual([
      "Same",
    ]);
  });
});

describe("continuation and display", () => {
  const first = {
    parts: [
      { type: "text" as const, text: "做 PPT" },
      { type: "file" as const, path: "/a.docx" },
    ],
    layout: {
      version: 1,
      userTurnOrdinal: 3,
      nodes: [
        { type: "text", text: "做 PPT" },
        {
          type: "attachment",
          occurrenceId: "o1",
          transportPartIndex: 1,
          path: "/a.docx",
          name: "a.docx",
          attachmentType: "file",
          presentation: "trailing-attachment",
        },
      ],
    } as UserMessageLayout,
  };
  const second = {
    parts: [{ type: "image" as const, path: "/b.png" }],
    layout: {
      version: 1,
      userTurnOrdinal: 4,
      nodes: [
        {
          type: "attachment",
          occurrenceId: "o2",
          transportPartIndex: 0,
          path: "/b.png",
          name: "b.png",
          attachmentType: "image",
          presentation: "trailing-attachment",
        },
      ],
    } as UserMessageLayout,
  };

  it("writes the decision header before every input's parts; accepted without an expert is a fallback", () => {
    const [header, ...rest] = buildContinuationParts([first, second], null, "accepted");
    expect(header).toEqual({ type: "text", text: golden("continuation-fallback.txt").replace(/\n$/, "") });
    expect(rest).toEqual([...first.parts, ...second.parts]);
    const accepted = buildContinuationParts([first], { ...dataAnalyst, name: "<x>" }, "accepted")[0];
    expect(accepted).toMatchObject({
      text: expect.stringContaining(
        '{"decision":"accepted","active_expert":"data-analyst","display_name":"\\u003cx>","version":"1.0.0","locked":true}',
      ),
    });
  });

  it("merges appended inputs, shifting attachment indexes; no layout unless every input has one", () => {
    const merged = mergeExpertDisplay([first, second]);
    expect(merged.parts).toHaveLength(3);
    expect(merged.layout?.userTurnOrdinal).toBe(3);
    expect(merged.layout?.nodes.map((n) => (n.type === "attachment" ? n.transportPartIndex : n.text))).toEqual([
      "做 PPT",
      1,
      2,
    ]);
    expect(mergeExpertDisplay([first, { parts: second.parts }])).toEqual({ parts: [...first.parts, ...second.parts] });
    expect(mergeExpertDisplay([first])).toEqual(first);
  });
});

describe("offer markup", () => {
  const allowed = ["ppt-designer", "data-analyst"];
  const call = (name: string, reason: string, extra = "") =>
    `<expert_call name="${name}"${extra}><reason>${reason}</reason></expert_call>`;
  const valid = call("ppt-designer", "适合做PPT");
  it.each([
    ["the element alone", valid, null, { kind: "recommend", expertId: "ppt-designer", text: "适合做PPT" }],
    ["line feeds and blanks around", `\n  ${valid} \n`, null, { kind: "recommend", text: "适合做PPT" }],
    [
      "white space inside the tags",
      '<expert_call   name="ppt-designer" >\n <reason> 理由 </reason>\n</expert_call>',
      null,
      { text: "理由" },
    ],
    [
      "the five entities decoded",
      call("ppt-designer", "A &amp; B &lt;x&gt; &quot;q&quot; &apos;"),
      null,
      {
        text: 'A & B <x> "q" \'',
      },
    ],
    ["a bare ampersand", call("ppt-designer", "A & B"), null, null],
    ["a numeric reference", call("ppt-designer", "A &#38; B"), null, null],
    ["a blank reason", call("ppt-designer", "   "), null, null],
    ["single quotes around the name", "<expert_call name='ppt-designer'><reason>r</reason></expert_call>", null, null],
    ["an extra attribute", call("ppt-designer", "r", ' x="1"'), null, null],
    [
      "an attribute before the name",
      '<expert_call id="1" name="ppt-designer"><reason>r</reason></expert_call>',
      null,
      null,
    ],
    ["a second element", valid + valid, null, null],
    [
      "a second reason",
      '<expert_call name="ppt-designer"><reason>a</reason><reason>b</reason></expert_call>',
      null,
      null,
    ],
    ["prose after the element", `${valid}\n好的`, null, null],
    ["inside a Markdown fence", `\`\`\`xml\n${valid}\n\`\`\``, null, null],
    ["upper-case name", call("PPT-Designer", "r"), null, null],
    ["an id outside the catalogue", call("writer", "r"), null, null],
    ["the selected expert's own id", valid, "ppt-designer", null],
    [
      "another expert's id while one is selected",
      call("data-analyst", "更合适"),
      "ppt-designer",
      {
        kind: "switch",
        expertId: "data-analyst",
      },
    ],
    ["a reply longer than 4096 characters", valid + " ".repeat(4097 - valid.length), null, null],
  ])("%s", (_case, text, selected, expected) => {
    const parsed = parseExpertCall(text, selected, allowed);
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject({ ...expected, originalQuestion: text, accept: "接受", decline: "拒绝" });
  });

  it("parses the recorded question form only with the fixed options", () => {
    const form = (question: string, labels = ["接受", "拒绝"], multiSelect = false) => [
      { header: "专家", question, multiSelect, options: labels.map((label) => ({ label, description: "" })) },
    ];
    const tagged = "<__velquor_expert_v1__>switch:data-analyst</__velquor_expert_v1__> 更适合 ";
    expect(parseExpertQuestion(form(tagged), allowed)).toMatchObject({
      kind: "switch",
      expertId: "data-analyst",
      text: "更适合",
    });
    expect(parseExpertQuestion(form(tagged, ["拒绝", "接受"]), allowed)).toBeNull();
    expect(parseExpertQuestion(form(tagged, ["接受", "拒绝"], true), allowed)).toBeNull();
    expect(parseExpertQuestion(form(tagged), ["ppt-designer"])).toBeNull();
    expect(parseExpertQuestion([...form(tagged), ...form(tagged)], allowed)).toBeNull();
  });
});

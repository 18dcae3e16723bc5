import { describe, expect, it } from "vitest";
import {
  applyMention,
  basicMeta,
  changeInputType,
  mentionQuery,
  mentionRows,
  nameFromQuery,
  forkOf,
  newField,
  normalizeForSave,
  parseMetaReply,
} from "./authoring";
import { useUIStore, type Language } from "../../stores/ui";
import { extractTemplateFromMessages, heuristicPrefill, type ExtractMessage } from "./extract";
import { checkValues, effectiveValues, fillPrompt, promptWithLabels, startFiles, unboundPlaceholders } from "./fill";
import { generatedPrompt, type TemplateInput, type TemplateRecord } from "./format";
import { mergeTeamState, preferredDisplayName, remoteAttachment, teamCachePath, teamTemplateFromDetail } from "./team";

const inputs: TemplateInput[] = [
  { name: "data", label: "本周数据", type: "file", required: true },
  { name: "focus", label: "重点", type: "text", required: false, default: "交期" },
  { name: "n", label: "数量", type: "number", required: false },
  { name: "tags", label: "标签", type: "multiselect", required: false },
];
const base: TemplateRecord = {
  id: "t",
  title: "T",
  description: "",
  source: "local",
  origin: "local",
  inputs,
  sections: { input: "", process: "", output: "" },
  prompt: "",
  attachments: [{ name: "ref.docx", path: "/h/.halvon/templates/t/attachments/ref.docx" }],
};

describe("filling a template", () => {
  it.each([
    ["${data} / ${本周数据}", { data: { path: "/f/x.csv", name: "x.csv" } }, "/f/x.csv / /f/x.csv"],
    ["Focus: ${ 重点 }", {}, "Focus: 交期"],
    ["${tags}!", { tags: ["a", "b"] }, "a, b!"],
    ["${unknown}${} end ", {}, "end"],
    ["${n}", { n: 3 }, "3"],
  ])("%s", (prompt, values, expected) => {
    expect(fillPrompt(prompt, inputs, effectiveValues(base, values))).toBe(expected);
  });

  it.each([
    [{}, ["本周数据"], []],
    [{ data: { path: "/x", name: "x" }, n: "4.5" }, [], []],
    [{ data: { path: "/x", name: "x" }, n: "abc" }, [], ["数量"]],
    [{ data: { path: "", name: "" }, n: " " }, ["本周数据"], []],
  ])("checks %j", (values, missing, invalid) => {
    expect(checkValues(base, effectiveValues(base, values))).toEqual({ missing, invalidNumbers: invalid });
  });

  it("sends reference files first and each path once", () => {
    const files = startFiles(
      { ...base, inputs: [...inputs, { name: "again", label: "a", type: "file", required: false }] },
      { data: { path: "/f/x.csv", name: "x.csv" }, again: { path: "/f/x.csv", name: "x.csv" } },
    );
    expect(files.map((f) => f.path)).toEqual(["/h/.halvon/templates/t/attachments/ref.docx", "/f/x.csv"]);
  });

  it("shows labels in the editor and finds unbound placeholders", () => {
    expect(promptWithLabels("use ${data} and ${other}", inputs)).toBe("use ${本周数据} and ${other}");
    expect(unboundPlaceholders("${本周数据} ${data} ${x} ${x} ${ y }", inputs)).toEqual(["x", "y"]);
  });
});

describe("mentions", () => {
  it.each([
    ["see @本", 6, { start: 4, query: "本" }],
    ["a@b-c_d", 7, { start: 1, query: "b-c_d" }],
    ["@", 1, { start: 0, query: "" }],
    ["@foo bar", 8, null],
    ["no at", 5, null],
  ])("query of %j", (text, caret, expected) => {
    expect(mentionQuery(text, caret)).toEqual(expected);
  });

  it("lists inputs, then files, then the create row while there is room", () => {
    const rows = mentionRows("本", inputs, base.attachments);
    expect(rows.map((r) => r.kind)).toEqual(["input", "create"]);
    expect(mentionRows("ref", inputs, base.attachments).map((r) => r.kind)).toEqual(["file", "create"]);
    const ten = Array.from({ length: 10 }, (_, i) => ({ ...inputs[1], name: "f" + i, label: "f" + i }));
    expect(mentionRows("zz", ten, []).map((r) => r.kind)).toEqual([]);
  });

  it("replaces the query and puts the caret after the insert", () => {
    expect(applyMention("a @本 b", { start: 2, query: "本" }, "${本周数据}")).toEqual({
      text: "a ${本周数据} b",
      caret: 9,
    });
  });

  it.each([
    ["Target-Audience", [], "targetaudience"],
    ["  my  field ", [], "my_field"],
    ["$x", ["x"], "x_2"],
    ["", ["field_3"], "field_3_2"],
    ["!!", [], "field_3"],
  ])("name from %j", (q, existing, expected) => {
    expect(nameFromQuery(q, existing, 3)).toBe(expected);
  });

  it.each([
    [{ ...inputs[1], type: "select", options: [{ value: "a" }] } as TemplateInput, "multiselect", ["a"], ["交期"]],
    [{ ...inputs[1], default: "a, b" }, "multiselect", undefined, ["a", "b"]],
    [{ ...inputs[1], default: "12" }, "number", undefined, 12],
    [{ ...inputs[1], default: "x" }, "number", undefined, undefined],
    [{ ...inputs[1], options: [{ value: "a" }] }, "file", undefined, undefined],
  ] as const)("type change %#", (input, type, options, def) => {
    const next = changeInputType(input as TemplateInput, type);
    expect(next.options?.map((o) => o.value)).toEqual(options);
    expect(next.default).toEqual(def);
  });
});

describe("saving and summaries", () => {
  it("fills empty texts on save and drops the department", () => {
    const t = normalizeForSave({
      ...base,
      department: "d",
      prompt: "\n 写周报。然后发出去",
      inputs: inputs.slice(0, 2),
    });
    expect(t.description).toBe("写周报");
    expect(t.sections.input).toBe("• 本周数据（必填）\n• 重点");
    expect(t.sections.process).toBe("AI 会按模板里的指令处理你的输入材料。");
    expect(t.department).toBeUndefined();
    expect(normalizeForSave({ ...base, inputs: [], prompt: "x" }).sections.input).toBe("直接使用，无需额外输入。");
  });

  it("in English, new fields, copies and the filled-in summaries read in English", () => {
    useUIStore.setState({ language: "en" });
    try {
      expect(newField(1).label).toBe("Field 1");
      expect(forkOf({ ...base, title: "Weekly" }).title).toBe("Weekly (copy)");
      const saved = normalizeForSave({ ...base, prompt: "x", inputs: [{ ...inputs[0], label: "Data" }] });
      expect(saved.sections.input).toBe("• Data (required)");
      expect(saved.sections.process).toBe("The AI handles your input following the template's instructions.");
      expect(normalizeForSave({ ...base, inputs: [], prompt: "x" }).sections.input).toBe(
        "Use it as it is; no input is needed.",
      );
    } finally {
      useUIStore.setState({ language: "zh" });
    }
  });

  it.each([
    ['```json\n{"description":"d","process":"p","output":"o"}\n```', { description: "d", process: "p", output: "o" }],
    [
      'Sure: {"description":"a {b}","process":"","output":""} thanks',
      { description: "a {b}", process: "", output: "" },
    ],
    ["no json", "model returned no JSON"],
    ["[1]", "model returned no JSON"],
    ['{"description":"","process":" "}', "model returned empty meta"],
  ])("meta reply %j", (reply, expected) => {
    if (typeof expected === "string") expect(() => parseMetaReply(reply)).toThrow(expected);
    else expect(parseMetaReply(reply)).toEqual(expected);
  });

  it.each<[Language, Partial<TemplateRecord>, string, string]>([
    [
      "zh",
      { inputs },
      "结合本周数据、重点等输入内容，参考ref.docx等资料，按 Prompt 指令拆解任务并生成结果。",
      "返回按模板指令整理后的结果内容，可直接继续修改或发送使用。",
    ],
    [
      "zh",
      { inputs: [], attachments: [] },
      "结合用户提供的上下文，按 Prompt 指令拆解任务并生成结果。",
      "返回按模板指令整理后的结果内容，可直接继续修改或发送使用。",
    ],
    [
      "en",
      { inputs: [inputs[0], { ...inputs[1], label: "Focus" }, inputs[2]] },
      "Works from the 本周数据, Focus you provide, with ref.docx as reference, breaking the task down as the prompt instructs and producing the result.",
      "The result, arranged as the template instructs, ready to edit further or to send.",
    ],
    [
      "en",
      { inputs: [], attachments: [] },
      "Works from the context you provide, breaking the task down as the prompt instructs and producing the result.",
      "The result, arranged as the template instructs, ready to edit further or to send.",
    ],
  ])("writes a basic draft in the %s interface", (language, fields, process, output) => {
    useUIStore.setState({ language });
    try {
      const meta = basicMeta({ ...base, prompt: "Do it. Now", ...fields });
      expect(meta.process).toBe(process);
      expect(meta.output).toBe(output);
      expect(meta.description).toBe("Do it");
    } finally {
      useUIStore.setState({ language: "zh" });
    }
  });
});

describe("extraction", () => {
  const messages: ExtractMessage[] = [
    {
      role: "user",
      content: "帮我做周报。数据在附件",
      attachments: [{ name: "weekly-template.docx", path: "/u/weekly-template.docx", size: 5 }],
    },
    { role: "assistant", content: "好的", thinking: "x".repeat(500), toolCalls: [{ name: "Read" }] },
    { role: "assistant", content: "完成" },
  ];

  it.each([
    [
      '```json\n{"title":" 周报 ","inputs":[{"name":"d","type":"bogus","required":"yes"},{"label":"no name"}],"attachments":[{"name":"Weekly-Template.docx"},{"name":""}],"prompt":"p","sections":{"input":" i "}}\n```',
      {
        title: "周报",
        inputs: [{ name: "d", label: "d", type: "text", required: false }],
        attachments: [{ name: "weekly-template.docx", path: "/u/weekly-template.docx", size: 5 }],
        sections: { input: "i", process: "", output: "" },
      },
    ],
    ['Here you go {"title":"T","prompt":"p"} done', { title: "T", inputs: [], attachments: [] }],
    ["no json at all", { title: "帮我做周报", prompt: "帮我做周报。数据在附件", inputs: [] }],
  ])("reply %#", async (reply, expected) => {
    let sent = "";
    const prefill = await extractTemplateFromMessages(messages, async (p) => ((sent = p), reply));
    expect(prefill).toMatchObject(expected);
    expect(sent).toContain("### USER\n帮我做周报。数据在附件\n[附件: weekly-template.docx]\n\n### ASSISTANT\n(思考) ");
    expect(sent).toContain("…\n(调用工具: Read)\n好的\n完成");
  });

  it("falls back when the call fails, and on nothing", async () => {
    const failed = await extractTemplateFromMessages(messages, () => Promise.reject(new Error("timeout")));
    expect(failed.description).toBe("帮我做周报。数据在附件");
    expect(heuristicPrefill([])).toMatchObject({ title: "", prompt: "" });
    expect(heuristicPrefill([{ role: "user", content: "x".repeat(40) }]).title).toBe("x".repeat(24));
    expect(failed.draftFailed).toBe(true);
    const unparsed = await extractTemplateFromMessages(messages, async () => "no json at all");
    expect(unparsed.draftFailed).toBe(true);
  });

  it.each<[Language, string, string]>([
    ["zh", "未命名模板", "请按以下流程处理用户提供的材料。\n\n## 流程\np\n\n## 输出要求\no"],
    [
      "en",
      "Untitled template",
      "Work through the material the user provides as follows.\n\n## Process\np\n\n## Output\no",
    ],
  ])(
    "in %s, the rough title and the prompt made from the sections read in that language",
    (language, title, prompt) => {
      useUIStore.setState({ language });
      try {
        expect(heuristicPrefill([{ role: "user", content: "。" }]).title).toBe(title);
        expect(generatedPrompt({ input: "", process: "p", output: "o" })).toBe(prompt);
      } finally {
        useUIStore.setState({ language: "zh" });
      }
    },
  );

  it("in English, the request's examples and transcript markers are English", async () => {
    useUIStore.setState({ language: "en" });
    try {
      let sent = "";
      await extractTemplateFromMessages(
        [
          { role: "user", content: "Make the weekly report", attachments: [{ name: "data.csv" }] },
          { role: "assistant", content: "Done", thinking: "plan", toolCalls: [{ name: "Read" }] },
        ],
        async (p) => ((sent = p), "{}"),
      );
      expect(sent).toContain(
        "### USER\nMake the weekly report\n[Attachment: data.csv]\n\n### ASSISTANT\n(Thinking) plan",
      );
      expect(sent).toContain("(Tools called: Read)\nDone");
      expect(sent).toContain("# Example 1\nTranscript:\n### USER\nUse this purchasing data");
      expect(sent).toContain('"prompt":"Write a work e-mail to ${recipient} about: ${intent}. Tone: ${tone}."');
      expect(sent).not.toMatch(/采购|邮件|附件|调用工具/);
    } finally {
      useUIStore.setState({ language: "zh" });
    }
  });

  it.each([
    ["Summarise the weekly sales figures for the team", "Summarise the weekly"],
    ["Translate this", "Translate this"],
    ["Supercalifragilisticexpialidocious words", "Supercalifragilisticexpi"],
    [
      "帮我把这份很长很长的销售数据整理成一份给老板看的周报并附上图表说明",
      "帮我把这份很长很长的销售数据整理成一份给老板看的",
    ],
  ])("a rough title from %j ends at a word: %j", (content, title) => {
    expect(heuristicPrefill([{ role: "user", content }]).title).toBe(title);
  });
});

describe("team space", () => {
  it.each([
    ["tpl-1", "a.docx", "/h/.halvon/enterprise-template-cache/tpl-1/attachments/a.docx"],
    ["../../etc", "passwd", "/h/.halvon/enterprise-template-cache/.._.._etc/attachments/passwd"],
    ["..", "a", null],
    ["ok", "..", null],
    ["ok", ".", null],
    ["a/b", "c\\d", "/h/.halvon/enterprise-template-cache/a_b/attachments/c_d"],
    ["x", "\u0000/../y", "/h/.halvon/enterprise-template-cache/x/attachments/__.._y"],
    ["", "a", null],
    ["id", "   ", null],
  ])("cache path of %j %j", (id, name, expected) => {
    expect(teamCachePath("/h/.halvon/", id, name)).toBe(expected);
  });

  it("never takes a local path from a remote template", () => {
    for (const path of ["/etc/passwd", "~/.ssh/id_rsa", "../../x", "C:\\x"])
      expect(remoteAttachment({ name: "a", path, asset_id: "as1" })).toEqual({
        name: "a",
        path: "",
        enterpriseAssetId: "as1",
      });
  });

  it.each([
    [["13800138000", "Ann"], "Ann"],
    [["123e4567-e89b-12d3-a456-426614174000", "138 0013 8000"], "138 0013 8000"],
    [["138****8000", "  "], "138****8000"],
    [[null, "Bob", "Bob"], "Bob"],
  ])("display name of %j", (c, expected) => {
    expect(preferredDisplayName(c)).toBe(expected);
  });

  const detail = (status: string) => ({
    template: {
      template_id: "tt",
      status,
      title: "Team",
      space_id: "space-team-c1-t9",
      author_user_id: "u1",
      author_name: "Ann",
      latest_published_version: {
        version_id: "v1",
        version_no: 1,
        template_payload: { title: "Pub", prompt: "p1", department: "Sales" },
      },
      latest_draft_version: {
        version_id: "v2",
        version_no: 2,
        template_payload: { title: "Draft", prompt: "p2", attachments: [{ name: "f", path: "/etc/passwd" }] },
      },
    },
    requests: [
      { request_id: "r0", request_type: "publish", version_id: "v1" },
      { request_id: "r1", request_type: "unpublish", version_id: "v1", reason: "old" },
    ],
  });

  it.each([
    ["pending_publish", true, "Draft", 2, "r0", "Sales"],
    ["pending_publish", false, "Pub", 1, "r0", "Sales"],
    ["pending_unpublish", false, "Pub", 1, "r1", "Sales"],
    ["rejected", true, "Pub", 1, "r0", "Sales"],
  ])("%s owned=%s", (status, owned, title, version, request, dept) => {
    const r = teamTemplateFromDetail(detail(status), { allowDraftVersion: owned })!;
    expect([r.title, r.version, r.enterpriseRequestId, r.enterpriseDisplayDepartment, r.enterpriseTeamId]).toEqual([
      title,
      version,
      request,
      dept,
      "t9",
    ]);
    expect(r.attachments.every((a) => a.path === "")).toBe(true);
  });

  it("gives a local copy the published state of its team template, keeping its own texts", () => {
    const d = detail("pending_unpublish");
    const team = teamTemplateFromDetail(d, { allowDraftVersion: true, ownedByViewer: true, visibleToTeam: true })!;
    const local: TemplateRecord = { ...base, title: "Mine", prompt: "mine", enterpriseTemplateId: "tt", version: 9 };
    const merged = mergeTeamState(local, team, d);
    expect([merged.title, merged.prompt, merged.version, merged.enterpriseStatus, merged.enterpriseVersionId]).toEqual([
      "Mine",
      "mine",
      1,
      "pending_unpublish",
      "v1",
    ]);
    expect([merged.enterpriseOwnedByViewer, merged.enterpriseVisibleToTeam, merged.enterpriseRequestId]).toEqual([
      true,
      true,
      "r1",
    ]);
  });

  it("gives a local copy the outcome of its latest review, so a rejected one can say why", () => {
    const d = detail("rejected") as { requests: Record<string, unknown>[] };
    d.requests[0] = {
      ...d.requests[0],
      request_status: "rejected",
      reason: "first",
      resolution_note: "Name the audience",
    };
    const team = teamTemplateFromDetail(d, { allowDraftVersion: true, ownedByViewer: true })!;
    const merged = mergeTeamState({ ...base, enterpriseTemplateId: "tt" }, team, d);
    expect([
      merged.enterpriseStatus,
      merged.enterpriseLatestRequestType,
      merged.enterpriseLatestRequestStatus,
      merged.enterpriseLatestChangeReason,
      merged.enterpriseLatestReviewNote,
    ]).toEqual(["rejected", "publish", "rejected", "first", "Name the audience"]);
  });
});

// The two templates a new library starts with.
import type { TemplateRecord } from "./format";

const sample = (t: Omit<TemplateRecord, "source" | "origin" | "attachments">): TemplateRecord => ({
  ...t,
  source: "local",
  origin: "local",
  attachments: [],
});

export const SAMPLE_TEMPLATES: TemplateRecord[] = [
  sample({
    id: "weekly-report",
    title: "采购周报",
    description: "用本周采购数据按公司模板生成采购周报",
    author: "Halvon",
    inputs: [
      {
        name: "template_doc",
        label: "周报模板",
        type: "file",
        required: true,
        description: "公司周报的 Word 模板",
        accept: ["docx"],
      },
      {
        name: "data",
        label: "本周数据",
        type: "file",
        required: true,
        description: "本周的采购数据表",
        accept: ["xlsx", "xls", "csv"],
      },
      {
        name: "focus",
        label: "重点关注",
        type: "text",
        required: false,
        placeholder: "例如：供应商交期、价格波动",
      },
    ],
    sections: {
      input:
        "• 周报模板（必填）：公司统一的 Word 周报模板\n• 本周数据（必填）：采购数据表，xlsx、xls 或 csv\n• 重点关注（可选）",
      process:
        "1. 读取本周采购数据，汇总采购金额、订单数量和主要供应商\n2. 与上周对比，找出明显变化\n3. 按周报模板的结构撰写周报，突出重点关注的方面",
      output: "一份按公司模板排版的采购周报（docx），以及一段可直接发到群里的摘要",
    },
    prompt: [
      "请根据 ${本周数据} 中的本周采购数据撰写采购周报。",
      "",
      "要求：",
      "1. 严格按照 ${周报模板} 的结构和格式撰写，保存为新的 docx 文件，放在工作目录中。",
      "2. 汇总本周采购金额、订单数量、主要供应商，并与上周对比（如数据中有上周数据）。",
      "3. 重点分析：${重点关注}（未填写时按数据中最突出的变化来写）。",
      "4. 最后给出 3 到 5 行的摘要，适合直接发到工作群。",
    ].join("\n"),
  }),
  sample({
    id: "meeting-notes",
    title: "会议纪要",
    description: "把会议记录整理成结构清晰的会议纪要",
    author: "Halvon",
    inputs: [
      {
        name: "material",
        label: "会议材料",
        type: "longtext",
        required: true,
        description: "会议记录、速记或语音转写的文字",
        placeholder: "粘贴会议记录",
      },
      {
        name: "whiteboard",
        label: "白板照片",
        type: "file",
        required: false,
        description: "会议白板或投影的照片",
        accept: ["jpg", "jpeg", "png"],
      },
    ],
    sections: {
      input: "• 会议材料（必填）：会议记录或转写文字\n• 白板照片（可选）",
      process:
        "1. 梳理会议议题和讨论要点\n2. 提取结论、决定和待办事项（负责人、截止时间）\n3. 结合白板照片补充遗漏的信息",
      output: "一份会议纪要：会议主题、参会人、讨论要点、结论、待办事项表",
    },
    prompt: [
      "请把下面的会议材料整理成会议纪要。",
      "",
      "会议材料：",
      "${会议材料}",
      "",
      "白板照片（如有）：${白板照片}",
      "",
      "纪要包括：会议主题、参会人、讨论要点、结论与决定、待办事项（负责人、截止时间）。信息不明确的地方标注“待确认”，不要编造。",
    ].join("\n"),
  }),
];

// What the first-run wizard and the demo tour offer: professions with the file types their work
// folders hold, personality presets, and demonstration tasks per profession.
import type { SuggestedAction } from "../../stores/suggestions";
import type { Language } from "../../stores/ui";

export interface Profession {
  id: string;
  icon: string;
  primary: string[];
  secondary: string[];
}

export const PROFESSIONS: Profession[] = [
  { id: "office_worker", icon: "💼", primary: [".docx", ".xlsx", ".pptx", ".pdf"], secondary: [] },
  { id: "finance", icon: "💰", primary: [".xlsx", ".csv"], secondary: [".pdf"] },
  { id: "lawyer", icon: "⚖️", primary: [".docx", ".pdf"], secondary: [".txt"] },
  { id: "analyst", icon: "📊", primary: [".xlsx", ".csv", ".pdf", ".md"], secondary: [".pptx", ".ipynb"] },
  { id: "pm", icon: "📋", primary: [".pptx", ".docx", ".xlsx"], secondary: [".pdf"] },
  { id: "consultant", icon: "🎯", primary: [".pptx", ".docx"], secondary: [".pdf", ".xlsx"] },
  { id: "writer", icon: "✏️", primary: [".docx", ".md"], secondary: [".pdf", ".pptx"] },
  {
    id: "developer",
    icon: "👨💻",
    primary: [".py", ".ts", ".tsx", ".js", ".jsx", ".go", ".rs", ".java"],
    secondary: [".md", ".json", ".yaml", ".toml", ".sh"],
  },
  { id: "other", icon: "✨", primary: [".docx", ".xlsx", ".pptx", ".pdf", ".md"], secondary: [] },
];

export interface UserProfile {
  id: string;
  custom: string | null;
}

/** The stored profession record, or null when it is not one. */
export function professionOf(value: unknown): UserProfile | null {
  const v = value as Partial<UserProfile> | null;
  if (!v || typeof v !== "object" || typeof v.id !== "string") return null;
  return { id: v.id, custom: typeof v.custom === "string" ? v.custom : null };
}

export const SOUL_MAX = 500;
export const PERSONALITY_PRESETS: Record<Language, string[]> = {
  zh: ["严谨的办公/代码助手", "超甜女友", "得力干将", "耐心的老师", "毒舌但靠谱的损友"],
  en: [
    "A rigorous office and coding assistant",
    "A super-sweet girlfriend",
    "A reliable right-hand assistant",
    "A patient teacher who explains everything step by step",
    "My terse coding buddy — no fluff",
  ],
};

type Both = { en: string; zh: string };

/** A demonstration task has the shape of a suggested action. */
export type DemoTask = SuggestedAction;

export interface CatalogTask extends DemoTask {
  reliability: "high" | "medium";
  hero: boolean;
  needs_files: boolean;
}

interface Row {
  id: string;
  icon: string;
  title: Both;
  description: Both;
  prompt: Both;
  tags: string[];
  reliability: "high" | "medium";
  hero?: boolean;
  needsFiles?: boolean;
}

const ASK_PATH = {
  en: "First ask me for the path of the folder or file to use. ",
  zh: "先问我要使用的文件夹或文件路径。",
};

function row(
  id: string,
  icon: string,
  title: [string, string],
  description: [string, string],
  prompt: [string, string],
  tags: string[],
  reliability: "high" | "medium",
  flags: { hero?: boolean; needsFiles?: boolean } = {},
): Row {
  const lead = flags.needsFiles ? ASK_PATH : { en: "", zh: "" };
  return {
    id,
    icon,
    title: { en: title[0], zh: title[1] },
    description: { en: description[0], zh: description[1] },
    prompt: { en: lead.en + prompt[0], zh: lead.zh + prompt[1] },
    tags,
    reliability,
    ...flags,
  };
}

const ROWS: Row[] = [
  row(
    "office.news_deck",
    "🎨",
    ["Weekly news digest → PowerPoint", "每周新闻摘要 → PPT"],
    [
      "Search 3 hot news stories this week and build a pretty PowerPoint with pictures, section headers, and a summary table.",
      "搜索本周三条热点新闻，做成带配图、分节标题和总结表格的精美 PPT。",
    ],
    [
      "Please search the top 3 business news stories from this week, then build me a nicely designed PowerPoint with one slide per story (include a relevant image), plus a final summary slide with a table. Save it to my Desktop.",
      "请搜索本周最重要的三条商业新闻，然后做一份精美的 PPT，每条新闻一页（配一张相关图片），最后一页做成总结表格。保存到我的桌面。",
    ],
    ["web_search", "pptx", "images"],
    "high",
    { hero: true },
  ),
  row(
    "office.meeting_notes",
    "📝",
    ["Meeting notes → action items doc", "会议记录 → 行动项文档"],
    [
      "Turn rough meeting notes into a tidy Word document of decisions and action items.",
      "把零散的会议记录整理成包含结论和行动项的 Word 文档。",
    ],
    [
      "Please write a sample set of messy meeting notes, then turn them into a Word document with sections for decisions, action items (owner and due date in a table) and open questions. Save it to my Desktop.",
      "请先写一份凌乱的示例会议记录，再整理成 Word 文档，分为会议结论、行动项（用表格列出负责人和截止时间）和待定问题三部分。保存到我的桌面。",
    ],
    ["docx"],
    "high",
  ),
  row(
    "office.invoice_tracker",
    "💼",
    ["Invoices folder → Excel tracker", "发票文件夹 → Excel 台账"],
    ["Read a folder of invoices and build an Excel tracker of them.", "读取一个发票文件夹，生成 Excel 台账。"],
    [
      "Then read every invoice in it and build an Excel workbook with one row per invoice (vendor, date, number, amount, tax) and a totals sheet. Save it next to the invoices.",
      "然后读取其中每张发票，生成 Excel 工作簿：每张发票一行（供应商、日期、编号、金额、税额），另加一张汇总表。保存在发票旁边。",
    ],
    ["pdf", "xlsx"],
    "medium",
    { needsFiles: true },
  ),
  row(
    "finance.earnings_deck",
    "📊",
    ["Company earnings → investor slide deck", "公司财报 → 投资人演示文稿"],
    [
      "Research a listed company's latest earnings and present them as an investor deck.",
      "调研一家上市公司最新财报，做成投资人演示文稿。",
    ],
    [
      "Please research the latest quarterly earnings of a major listed technology company, then build a PowerPoint with slides for highlights, revenue and margin trends (as tables), guidance and risks. Save it to my Desktop.",
      "请调研一家大型上市科技公司最新一季财报，做一份 PPT，包括要点、营收与利润率趋势（用表格）、业绩指引和风险。保存到我的桌面。",
    ],
    ["web_search", "pptx", "tables"],
    "high",
    { hero: true },
  ),
  row(
    "finance.expense_tracker",
    "🧾",
    ["Expense receipts → categorized Excel", "费用收据 → 分类 Excel"],
    [
      "Read a folder of receipts and sort the expenses into categories in Excel.",
      "读取收据文件夹，在 Excel 中按类别整理费用。",
    ],
    [
      "Then read every receipt and build an Excel workbook with one row per expense (date, merchant, category, amount) and a sheet of totals per category. Save it next to the receipts.",
      "然后读取每张收据，生成 Excel：每笔费用一行（日期、商户、类别、金额），另加按类别汇总的工作表。保存在收据旁边。",
    ],
    ["pdf", "xlsx"],
    "medium",
    { needsFiles: true },
  ),
  row(
    "finance.ratio_comparison",
    "💰",
    ["Competitor financial ratios", "同业财务比率对比"],
    [
      "Compare the key financial ratios of three competitors in one workbook.",
      "在一个工作簿中对比三家同业公司的关键财务比率。",
    ],
    [
      "Please research three competing listed companies in one industry and build an Excel workbook comparing their margins, growth, leverage and valuation ratios, with a notes sheet of sources. Save it to my Desktop.",
      "请调研同一行业的三家上市公司，做一份 Excel，对比它们的利润率、增长、杠杆和估值比率，并附一张注明来源的说明表。保存到我的桌面。",
    ],
    ["web_search", "xlsx"],
    "high",
  ),
  row(
    "lawyer.case_law_memo",
    "⚖️",
    ["Case law research memo", "判例研究备忘录"],
    [
      "Research leading cases on a legal question and write them up as a memo.",
      "就一个法律问题检索主要判例并写成备忘录。",
    ],
    [
      "Please research leading cases on the enforceability of non-compete clauses, then write a Word memo with the question, a short answer, the cases with citations, analysis and open points. Save it to my Desktop.",
      "请检索关于竞业限制条款可执行性的主要判例，写一份 Word 备忘录，包括问题、简短结论、判例及出处、分析和待决问题。保存到我的桌面。",
    ],
    ["web_search", "docx"],
    "high",
    { hero: true },
  ),
  row(
    "lawyer.nda_draft",
    "📜",
    ["Draft a mutual NDA", "起草双向保密协议"],
    ["Draft a balanced mutual non-disclosure agreement ready for review.", "起草一份平衡的双向保密协议，供审阅。"],
    [
      "Please draft a mutual non-disclosure agreement as a Word document with definitions, obligations, exclusions, term, remedies and signature blocks, with placeholders for the parties. Save it to my Desktop.",
      "请起草一份双向保密协议 Word 文档，包括定义、保密义务、例外、期限、救济和签署栏，当事人信息用占位符。保存到我的桌面。",
    ],
    ["docx"],
    "high",
  ),
  row(
    "lawyer.contract_summary",
    "📄",
    ["Contract clause summary table", "合同条款摘要表"],
    ["Summarise the key clauses of a contract in a table.", "把合同的关键条款整理成摘要表。"],
    [
      "Then read the contract and produce a Word document with a table of its key clauses (parties, term, payment, liability, termination, governing law) and a list of unusual terms. Save it next to the contract.",
      "然后阅读合同，生成 Word 文档：用表格列出关键条款（当事人、期限、付款、责任、解除、适用法律），并列出异常条款。保存在合同旁边。",
    ],
    ["pdf", "docx", "xlsx"],
    "medium",
    { needsFiles: true },
  ),
  row(
    "analyst.competitor_landscape",
    "🗺️",
    ["Competitor landscape deck", "竞品全景演示"],
    ["Map a market's main competitors in a workbook and a slide deck.", "用工作簿和演示文稿梳理一个市场的主要竞品。"],
    [
      "Please research the main competitors in the project-management software market, put their pricing, features and positioning in an Excel sheet, and build a PowerPoint with a landscape map and one slide per competitor. Save both to my Desktop.",
      "请调研项目管理软件市场的主要竞品，把定价、功能和定位整理到 Excel，再做一份 PPT，包括全景图和每个竞品一页。都保存到我的桌面。",
    ],
    ["web_search", "xlsx", "pptx"],
    "high",
    { hero: true },
  ),
  row(
    "analyst.csv_insights",
    "📈",
    ["CSV → insights slide deck", "CSV → 数据洞察 PPT"],
    ["Analyse a CSV file and present the findings with charts.", "分析一个 CSV 文件，用图表展示发现。"],
    [
      "Then analyse the data and build a PowerPoint with an overview, three to five insights each with a chart, and recommendations. Save it next to the file.",
      "然后分析数据，做一份 PPT：概览、三到五条洞察（每条配图表）和建议。保存在该文件旁边。",
    ],
    ["csv", "pptx", "charts"],
    "medium",
    { needsFiles: true },
  ),
  row(
    "analyst.market_size",
    "📐",
    ["Market sizing model", "市场规模测算模型"],
    ["Estimate a market's size top-down and bottom-up in Excel.", "在 Excel 中自上而下和自下而上测算市场规模。"],
    [
      "Please research the market for home fitness equipment and build an Excel model with a top-down and a bottom-up estimate, the assumptions on their own sheet, and a summary. Save it to my Desktop.",
      "请调研家用健身器材市场，做一个 Excel 模型，包括自上而下和自下而上的测算、单独一张假设表和一页汇总。保存到我的桌面。",
    ],
    ["web_search", "xlsx"],
    "high",
  ),
  row(
    "pm.feature_scan",
    "🔍",
    ["Competitor feature scan → spec doc", "竞品功能扫描 → 产品文档"],
    ["Compare competitors' features and turn the gaps into a spec.", "对比竞品功能，把差距写成产品文档。"],
    [
      "Please research how three note-taking apps handle sharing and collaboration, then write a Word spec with a feature comparison table, the gaps we should close, user stories and open questions. Save it to my Desktop.",
      "请调研三款笔记应用的分享与协作功能，写一份 Word 产品文档，包括功能对比表、需要补齐的差距、用户故事和待定问题。保存到我的桌面。",
    ],
    ["web_search", "docx", "tables"],
    "high",
    { hero: true },
  ),
  row(
    "pm.launch_plan",
    "🚀",
    ["Launch plan document", "发布计划文档"],
    ["Draft a product launch plan with owners and dates.", "起草一份带负责人和时间的产品发布计划。"],
    [
      "Please write a launch plan as a Word document for a new mobile app feature, with goals, audience, a timeline table with owners, channels, risks and success metrics. Save it to my Desktop.",
      "请为一个新的移动应用功能写一份 Word 发布计划，包括目标、受众、带负责人的时间表、渠道、风险和成功指标。保存到我的桌面。",
    ],
    ["docx", "tables"],
    "high",
  ),
  row(
    "pm.roadmap_deck",
    "🗓️",
    ["Roadmap → stakeholder slide deck", "路线图 → 利益方汇报 PPT"],
    ["Turn a roadmap spreadsheet into a deck for stakeholders.", "把路线图表格做成给利益方的汇报 PPT。"],
    [
      "Then read the roadmap and build a PowerPoint with a timeline overview, one slide per theme, dependencies and risks. Save it next to the roadmap.",
      "然后阅读路线图，做一份 PPT：时间线概览、每个主题一页、依赖和风险。保存在路线图旁边。",
    ],
    ["xlsx", "pptx"],
    "medium",
    { needsFiles: true },
  ),
  row(
    "consultant.pitch_deck",
    "🎯",
    ["Client pitch deck with research", "含调研的客户提案 PPT"],
    ["Research a client's industry and build a pitch deck around it.", "调研客户所在行业，做一份提案 PPT。"],
    [
      "Please research the trends in mid-size retail chains and build a pitch deck with the client situation, three opportunities with images, our approach, timeline and team. Save it to my Desktop.",
      "请调研中型零售连锁的行业趋势，做一份提案 PPT，包括客户现状、三个机会（配图）、我们的方法、时间表和团队。保存到我的桌面。",
    ],
    ["web_search", "pptx", "images"],
    "high",
    { hero: true },
  ),
  row(
    "consultant.exec_summary",
    "📋",
    ["Executive one-pager from long PDF", "长 PDF 提炼一页纸"],
    ["Condense a long PDF report into a one-page executive summary.", "把一份长 PDF 报告浓缩成一页纸摘要。"],
    [
      "Then read the report and write a one-page Word summary with the key message, three findings, implications and next steps. Save it next to the PDF.",
      "然后阅读报告，写一页 Word 摘要：核心观点、三条发现、影响和下一步。保存在 PDF 旁边。",
    ],
    ["pdf", "docx"],
    "medium",
    { needsFiles: true },
  ),
  row(
    "consultant.swot",
    "🧭",
    ["SWOT analysis on a company", "公司 SWOT 分析"],
    ["Research a company and present its SWOT analysis.", "调研一家公司并展示其 SWOT 分析。"],
    [
      "Please research a well-known consumer electronics company and build a PowerPoint with a company overview, one slide each for strengths, weaknesses, opportunities and threats, and a summary matrix. Save it to my Desktop.",
      "请调研一家知名消费电子公司，做一份 PPT：公司概览，优势、劣势、机会、威胁各一页，以及一页总结矩阵。保存到我的桌面。",
    ],
    ["web_search", "pptx"],
    "high",
  ),
  row(
    "writer.research_outline",
    "🖋️",
    ["Topic research → article outline", "选题调研 → 文章大纲"],
    ["Research a topic and turn it into a sourced article outline.", "调研一个选题，写成带出处的文章大纲。"],
    [
      "Please research the rise of four-day work weeks and write a Word outline with a working title, hook, sections with key points and sources, and a conclusion. Save it to my Desktop.",
      "请调研四天工作制的兴起，写一份 Word 文章大纲：暂定标题、开头、各部分要点及出处和结尾。保存到我的桌面。",
    ],
    ["web_search", "docx"],
    "high",
    { hero: true },
  ),
  row(
    "writer.newsletter",
    "📰",
    ["Weekly newsletter digest", "每周通讯摘要"],
    ["Gather this week's news on a subject into a newsletter.", "把本周某个主题的新闻整理成一期通讯。"],
    [
      "Please gather this week's five most interesting stories about artificial intelligence and write a Word newsletter with an intro, a short section per story with its source, and a closing note. Save it to my Desktop.",
      "请收集本周人工智能领域最有意思的五条新闻，写一期 Word 通讯：开篇、每条新闻一小节并注明出处、结束语。保存到我的桌面。",
    ],
    ["web_search", "docx"],
    "high",
  ),
  row(
    "writer.blog_from_notes",
    "✍️",
    ["Blog post from rough notes", "随手笔记 → 博客文章"],
    ["Turn rough notes into a polished blog post.", "把随手笔记写成一篇完整的博客文章。"],
    [
      "Then read the notes and write a blog post in Markdown with a title, introduction, three to five sections and a conclusion, plus a Word copy. Save both next to the notes.",
      "然后阅读笔记，用 Markdown 写一篇博客：标题、引言、三到五个小节和结尾，并另存一份 Word。都保存在笔记旁边。",
    ],
    ["markdown", "docx"],
    "medium",
    { needsFiles: true },
  ),
  row(
    "dev.architecture_md",
    "🏗️",
    ["Codebase → architecture overview", "代码库 → 架构总览"],
    ["Read the codebase in the work folder and describe its architecture.", "阅读工作文件夹中的代码库并描述其架构。"],
    [
      "Please read the codebase in my work folder and write ARCHITECTURE.md with an overview, the main modules and their responsibilities, the data flow, and where to start reading. Save it in the work folder.",
      "请阅读我工作文件夹中的代码库，写一份 ARCHITECTURE.md：概览、主要模块及职责、数据流和阅读起点。保存在工作文件夹中。",
    ],
    ["read", "markdown"],
    "high",
    { hero: true },
  ),
  row(
    "dev.readme",
    "📘",
    ["Auto-generate README", "自动生成 README"],
    ["Write a README for the project in the work folder.", "为工作文件夹中的项目写一份 README。"],
    [
      "Please read the project in my work folder and write README.md with what it does, how to install, build and run it, how to test it and how it is laid out. Save it in the work folder.",
      "请阅读我工作文件夹中的项目，写一份 README.md：用途、安装、构建和运行方法、测试方法和目录结构。保存在工作文件夹中。",
    ],
    ["read", "markdown"],
    "high",
  ),
  row(
    "dev.dep_audit",
    "📦",
    ["Dependency audit → Excel", "依赖审计 → Excel"],
    ["List the project's dependencies with versions and known issues.", "列出项目依赖的版本和已知问题。"],
    [
      "Please read the dependency files of the project in my work folder, look up the latest version and known security issues of each dependency, and build an Excel workbook with one row per dependency and a summary sheet. Save it in the work folder.",
      "请读取我工作文件夹中项目的依赖文件，查询每个依赖的最新版本和已知安全问题，生成 Excel：每个依赖一行，另加一张汇总表。保存在工作文件夹中。",
    ],
    ["read", "web_search", "xlsx"],
    "high",
  ),
];

const PREFIX: Record<string, string> = { office_worker: "office", developer: "dev" };

function inLanguage(r: Row, lang: Language): CatalogTask {
  return {
    id: r.id,
    icon: r.icon,
    title: r.title[lang],
    description: r.description[lang],
    prompt: r.prompt[lang],
    capability_tags: r.tags,
    reliability: r.reliability,
    hero: r.hero === true,
    needs_files: r.needsFiles === true,
  };
}

export function catalogTasks(lang: Language): CatalogTask[] {
  return ROWS.map((r) => inLanguage(r, lang));
}

export function tasksOfProfession(profession: string | null | undefined, lang: Language): CatalogTask[] {
  if (!profession || profession === "other") return [];
  const prefix = (PREFIX[profession] ?? profession) + ".";
  return catalogTasks(lang).filter((t) => t.id.startsWith(prefix));
}

/** The demo tour's seeds: the profession's lead task and its other reliable ones, at most three. */
export function tourSeeds(profession: string | null | undefined, lang: Language): CatalogTask[] {
  const own = tasksOfProfession(profession, lang);
  if (own.length) {
    const hero = own.filter((t) => t.hero);
    const rest = own.filter((t) => !t.hero && t.reliability === "high");
    return [...hero, ...rest].slice(0, 3);
  }
  return PROFESSIONS.slice(0, 3).flatMap((p) => tasksOfProfession(p.id, lang).filter((t) => t.hero));
}

/** The wizard's own demonstration step offers these two. */
export function wizardDemoTasks(lang: Language): DemoTask[] {
  const zh = lang === "zh";
  return [
    {
      id: "onboarding_weekly_news_ppt",
      icon: "🎨",
      title: zh ? "每周新闻摘要 → PPT" : "Weekly news brief → PPT",
      description: zh
        ? "搜索本周三条热点新闻，做成带配图、分节标题和总结表格的精美 PPT。"
        : "Find three hot stories from this week and turn them into a polished PPT with images, section titles, and a summary table.",
      prompt: zh
        ? "搜索本周三条热点新闻，做成带配图、分节标题和总结表格的精美 PPT。"
        : "Find three hot stories from this week and turn them into a polished PPT with images, section titles, and a summary table.",
      capability_tags: ["Web_Search", "pptx", "images"],
    },
    {
      id: "onboarding_meeting_actions_doc",
      icon: "📝",
      title: zh ? "会议记录 → 行动项文档" : "Meeting notes → action doc",
      description: zh
        ? "把一份凌乱的会议记录整理成包含会议结论、行动项、负责人和截止时间的 Word 文档。"
        : "Turn messy meeting notes into a Word document with decisions, action items, owners, and due dates.",
      prompt: zh
        ? "把一份凌乱的会议记录整理成包含会议结论、行动项、负责人和截止时间的 Word 文档。"
        : "Turn messy meeting notes into a Word document with decisions, action items, owners, and due dates.",
      capability_tags: ["Docx"],
    },
  ];
}

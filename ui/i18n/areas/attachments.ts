// Texts of the composer's attachments.
export const en: Record<string, string> = {
  "composer.attach": "Attach files",
  "composer.dropHere": "Drop files here...",
  "composer.attachError.templateFileInputActive": "Use the template form's file fields to add files.",
  "composer.attachError.imageTooLarge": "{name} is {sizeMB} MB; images can be at most {maxMB} MB.",
  "composer.attachError.imagesTooLarge": "{count} images are larger than {maxMB} MB and were not attached.",
  "composer.attachError.limitExceeded":
    "At most {max} attachments per message ({current} attached); not added: {ignored}.",
  "composer.attachError.close": "Close",
  "attachments.parsed": "Parsed",
  "attachments.parseFailed": "Parse failed: {error}",
  "attachments.remove": "Remove attachment",
};

export const zh: Record<string, string> = {
  "composer.attach": "添加附件",
  "composer.dropHere": "将文件拖放到这里...",
  "composer.attachError.templateFileInputActive": "请使用模板表单中的文件字段添加文件。",
  "composer.attachError.imageTooLarge": "{name} 大小为 {sizeMB} MB，图片最大为 {maxMB} MB。",
  "composer.attachError.imagesTooLarge": "有 {count} 张图片超过 {maxMB} MB，未添加。",
  "composer.attachError.limitExceeded": "每条消息最多 {max} 个附件（已添加 {current} 个），未添加：{ignored}。",
  "composer.attachError.close": "关闭",
  "attachments.parsed": "已解析",
  "attachments.parseFailed": "解析失败：{error}",
  "attachments.remove": "移除附件",
};

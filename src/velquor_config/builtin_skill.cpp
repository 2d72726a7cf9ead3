/*
 * Supplies the text of a skill document compiled into the program: a front matter block with name
 * and description, then a Markdown guide in Chinese to converting files with MarkItDown.
 */
#include "velquor_config/builtin_skill.hpp"

namespace velquor::velquor_config {

std::string_view builtin_markitdown_skill() {
  // The raw string starts directly with "---", so the front matter opens on the first line with no
  // blank one before it.
  static constexpr std::string_view kText = R"SKILL(---
name: markitdown
description: 使用 Microsoft MarkItDown 将 PDF、Office 文档、HTML、图片、音频等文件转换为 Markdown
---

# MarkItDown 文件转换

## 概述

MarkItDown 是一个把各种文件转换为 Markdown 的工具，转换结果保留标题、列表、表格和链接等结构，便于阅读和分析。

## 支持的文件类型

- PDF
- Word（.docx）、Excel（.xlsx、.xls）、PowerPoint（.pptx）
- HTML
- 图片：元数据与 OCR 文字
- 音频：元数据与语音转写
- CSV、JSON、XML
- ZIP 压缩包（逐个转换其中的文件）
- 视频网站链接
- EPub 电子书
- Outlook 邮件（.msg）

## 命令行用法

```bash
markitdown path/to/file.pdf -o document.md
cat path/to/file.pdf | markitdown > document.md
```

## 在程序中使用

```python
from markitdown import MarkItDown

md = MarkItDown()
result = md.convert("reports.xlsx")
print(result.text_content)
```

## 图片描述

配置语言模型后，可以为图片生成文字描述：

```python
md = MarkItDown(llm_client=client, llm_model=model_name)
result = md.convert("photo.jpeg")
```

## 注意事项

- 转换前确认文件路径存在且可读取。
- 大文件或扫描件的转换可能需要较长时间，请耐心等待。
)SKILL";
  // The view refers to static storage and stays valid for the whole run.
  return kText;
}

}  // namespace velquor::velquor_config

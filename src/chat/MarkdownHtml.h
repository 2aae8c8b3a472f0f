#pragma once

#include <QString>

// GitHub-flavoured Markdown (tables, strikethrough, autolinks, task lists) as HTML for the app's
// native text views. Raw HTML in the text is shown as text, images as their description, unsafe
// link targets are dropped, and every line break is kept.
QString markdownToHtml(const QString& markdown);

#include "chat/MarkdownHtml.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace {

void replaceWithText(cmark_node* node, const char* literal)
{
    cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
    cmark_node_set_literal(text, literal ? literal : "");
    cmark_node_insert_before(node, text);
    cmark_node_free(node);  // unlinks it too
}

// An HTML block becomes a paragraph of its lines as text.
void replaceBlockWithParagraph(cmark_node* node)
{
    cmark_node* paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
    QByteArray literal(cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "");
    while (literal.endsWith('\n'))
        literal.chop(1);
    const QList<QByteArray> lines = literal.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            cmark_node_append_child(paragraph, cmark_node_new(CMARK_NODE_LINEBREAK));
        cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
        cmark_node_set_literal(text, lines[i].constData());
        cmark_node_append_child(paragraph, text);
    }
    cmark_node_insert_before(node, paragraph);
    cmark_node_free(node);
}

// An image becomes its description: nothing is loaded for a message.
void replaceImageWithDescription(cmark_node* image)
{
    while (cmark_node* child = cmark_node_first_child(image))
        cmark_node_insert_before(image, child);
    cmark_node_free(image);
}

QString renderedHtml(cmark_node* node, int options, cmark_llist* extensions)
{
    char* rendered = cmark_render_html(node, options, extensions);
    QString html = QString::fromUtf8(rendered);
    cmark_get_default_mem_allocator()->free(rendered);
    return html;
}

// Moves the inline nodes of `paragraph` before every `linesPerPart`-th line break into a paragraph
// of their own, placed before it; the breaks between the parts go. Returns the parts, the
// paragraph itself (the last part) last.
QList<cmark_node*> paragraphParts(cmark_node* paragraph, int linesPerPart)
{
    QList<cmark_node*> parts;
    int lines = 0;
    for (cmark_node* child = cmark_node_first_child(paragraph); child;) {
        cmark_node* next = cmark_node_next(child);
        const cmark_node_type type = cmark_node_get_type(child);
        if ((type == CMARK_NODE_LINEBREAK || type == CMARK_NODE_SOFTBREAK) && ++lines == linesPerPart && next) {
            cmark_node* part = cmark_node_new(CMARK_NODE_PARAGRAPH);
            cmark_node_insert_before(paragraph, part);
            while (cmark_node_first_child(paragraph) != child)
                cmark_node_append_child(part, cmark_node_first_child(paragraph));
            cmark_node_free(child);
            parts.append(part);
            lines = 0;
        }
        child = next;
    }
    parts.append(paragraph);
    return parts;
}

}  // namespace

QStringList markdownHtmlBlocks(const QString& markdown, int linesPerPart)
{
    cmark_gfm_core_extensions_ensure_registered();
    // The default is the safe mode: no raw HTML and no javascript:, vbscript:, file: or data: links.
    const int options = CMARK_OPT_DEFAULT | CMARK_OPT_HARDBREAKS | CMARK_OPT_VALIDATE_UTF8;
    cmark_parser* parser = cmark_parser_new(options);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node* document = cmark_parser_finish(parser);

    // Collected first, changed afterwards in reverse order, so that nodes inside an image are
    // handled before the image itself gives them up.
    QList<cmark_node*> nodes;
    cmark_iter* iter = cmark_iter_new(document);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER)
            continue;
        cmark_node* node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_HTML_INLINE || type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_IMAGE)
            nodes.append(node);
    }
    cmark_iter_free(iter);
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        switch (cmark_node_get_type(*it)) {
        case CMARK_NODE_HTML_INLINE:
            replaceWithText(*it, cmark_node_get_literal(*it));
            break;
        case CMARK_NODE_HTML_BLOCK:
            replaceBlockWithParagraph(*it);
            break;
        default:
            replaceImageWithDescription(*it);
            break;
        }
    }

    // The document renders as its top-level blocks one after the other; each is rendered where it
    // stands in the parsed whole, so references and list looseness are those of the whole text.
    QStringList blocks;
    cmark_llist* extensions = cmark_parser_get_syntax_extensions(parser);
    for (cmark_node* block = cmark_node_first_child(document); block;) {
        cmark_node* next = cmark_node_next(block);
        if (linesPerPart > 0 && cmark_node_get_type(block) == CMARK_NODE_PARAGRAPH) {
            const QList<cmark_node*> parts = paragraphParts(block, linesPerPart);
            for (cmark_node* part : parts) {
                QString html = renderedHtml(part, options, extensions);
                if (part != parts.last() && html.startsWith(QLatin1String("<p>")))
                    html.replace(0, 3, QLatin1String(continuedParagraphTag));
                blocks.append(html);
            }
        } else {
            blocks.append(renderedHtml(block, options, extensions));
        }
        block = next;
    }
    cmark_node_free(document);
    cmark_parser_free(parser);
    return blocks;
}

QString markdownToHtml(const QString& markdown) { return markdownHtmlBlocks(markdown).join(QString()); }

QStringList htmlChunks(const QStringList& blocks, qsizetype chunkCharacters)
{
    QStringList chunks;
    QString current;
    for (const QString& block : blocks) {
        current += block;
        if (current.size() >= chunkCharacters) {
            chunks.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty() || chunks.isEmpty())
        chunks.append(current);
    return chunks;
}

bool endsInsideParagraph(const QString& html)
{
    const qsizetype part = html.lastIndexOf(QLatin1String(continuedParagraphTag));
    return part >= 0 && html.indexOf(QLatin1String("</p>"), part) == html.size() - 5;
}

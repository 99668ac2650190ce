/*
 * Screens XML text before any parser sees it. Check refuses text that is too long, then Scanner
 * jumps from one '<' to the next and classifies each construct. Comments, CDATA sections and
 * processing instructions are skipped to their terminators, and end tags lower the depth. Start
 * tags are scanned to '>', counting '=' outside quotes and raising the depth. Any other "<!" must
 * be a bare DOCTYPE. The first verdict other than Accepted stops the scan, and a construct with no
 * terminator yields NotWellFormed.
 */
#include "safexml.h"

namespace safexml {
namespace {

bool IsSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Comments, processing instructions and CDATA sections are skipped whole;
// start and end tags are counted for the depth and start tags for their
// attributes; any other "<!" must be a bare "<!DOCTYPE name>".
class Scanner {
public:
    Scanner(const QString& text, const Limits& limits)
        : text_(text)
        , data_(text.constData())
        , size_(text.size())
        , limits_(limits)
    {
    }

    Verdict Run()
    {
        // Text before the first '<', and text between tags, is never examined.
        int i = text_.indexOf(QLatin1Char('<'));
        while (i >= 0) {
            Verdict verdict = Verdict::Accepted;
            if (At(i, "<!--"))
                i = SkipPast(i + 4, "-->");
            else if (At(i, "<![CDATA["))
                i = SkipPast(i + 9, "]]>");
            else if (At(i, "<?"))
                i = SkipPast(i + 2, "?>");
            else if (At(i, "<!"))
                verdict = BareDoctype(i);
            else if (At(i, "</")) {
                // The end tag's name is not read; the next search for '<' passes over it.
                --depth_;
                i += 2;
            } else
                verdict = StartTag(i);
            if (verdict != Verdict::Accepted)
                return verdict;
            // SkipPast and StartTag return -1 when the closing marker or '>' never comes.
            if (i < 0)
                return Verdict::NotWellFormed;
            i = text_.indexOf(QLatin1Char('<'), i);
        }
        return Verdict::Accepted;
    }

private:
    bool At(int at, const char* literal) const
    {
        for (int k = 0; literal[k]; ++k) {
            // The bounds check comes first, so a literal near the end of the text never reads past
            // size_.
            if (at + k >= size_ || data_[at + k] != QLatin1Char(literal[k]))
                return false;
        }
        return true;
    }

    // Index after the end marker, or -1 when it never comes.
    int SkipPast(int from, const char* end) const
    {
        const int at = text_.indexOf(QLatin1String(end), from);
        // For example, SkipPast(i + 4, "-->") with "-->" at index 10 returns 13.
        return at < 0 ? -1 : at + int(qstrlen(end));
    }

    Verdict BareDoctype(int& i) const
    {
        if (!At(i, "<!DOCTYPE"))
            return Verdict::HasDtd;
        // 9 is the length of "<!DOCTYPE". Whitespace must follow, so "<!DOCTYPEx>" is refused.
        int j = i + 9;
        if (j >= size_ || !IsSpace(data_[j]))
            return Verdict::HasDtd;
        while (j < size_ && IsSpace(data_[j]))
            ++j;
        const int nameStart = j;
        // The name stops at whitespace, '>', '[' or a quote, so an internal subset or a quoted
        // identifier ends it.
        while (j < size_ && !IsSpace(data_[j]) && data_[j] != QLatin1Char('>') && data_[j] != QLatin1Char('[')
            && data_[j] != QLatin1Char('"') && data_[j] != QLatin1Char('\''))
            ++j;
        if (j == nameStart)
            return Verdict::HasDtd;
        while (j < size_ && IsSpace(data_[j]))
            ++j;
        // "<!DOCTYPE html>" passes. "<!DOCTYPE html SYSTEM ...>" is refused because "SYSTEM" sits
        // where '>' must be.
        if (j >= size_ || data_[j] != QLatin1Char('>'))
            return Verdict::HasDtd; // an internal subset or an external identifier
        i = j + 1;
        return Verdict::Accepted;
    }

    // Runs to the closing '>' counting the '=' outside quoted values.
    Verdict StartTag(int& i)
    {
        int attributes = 0;
        // A null QChar means the scan is outside any quoted value.
        QChar quote;
        for (int j = i + 1; j < size_; ++j) {
            const QChar c = data_[j];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('=')) {
                // "<a x='1' y='2'>" counts 2, while an '=' inside a quoted value is ignored.
                if (++attributes > limits_.maxAttributes)
                    return Verdict::TooManyAttributes;
            } else if (c == QLatin1Char('>')) {
                i = j + 1;
                // A self-closing tag such as "<br/>" does not raise the depth.
                if (data_[j - 1] != QLatin1Char('/') && ++depth_ > limits_.maxDepth)
                    return Verdict::TooDeep;
                return Verdict::Accepted;
            }
        }
        // With no '>' before the end, -1 makes Run return NotWellFormed.
        i = -1;
        return Verdict::Accepted;
    }

    // text_ and limits_ are references, so both must outlive the Scanner; Check uses it only
    // within its own call.
    const QString& text_;
    const QChar* data_;
    const int size_;
    const Limits& limits_;
    int depth_ = 0;
};

} // namespace

Verdict Check(const QString& text, const Limits& limits)
{
    // Length is counted in UTF-16 code units.
    if (text.size() > limits.maxLength)
        return Verdict::TooLarge;
    return Scanner(text, limits).Run();
}

} // namespace safexml

/*
 * Finds the placeholders in a text and fills them with what is known of a picture. One walk over
 * the braces, walkPlaceholders, serves listing, line joining and filling, so these agree on where
 * a placeholder starts and ends. For title text, factsOfPicture gathers the facts and textValue
 * turns a name into its value; the check before a run goes through the same textValue, so it
 * accepts the names that filling knows. Throughout, nullopt means an unknown name and an empty
 * string a known name without a value.
 */
#include "steps/placeholders.h"

#include "error.h"
#include "formats/picture_container.h"

#include <QFileInfo>
#include <QLocale>
#include <cmath>

namespace vellumark::steps {

namespace {

// Where the "{" at `open` closes, or -1 when it never does.
qsizetype closingBrace(const QString& text, qsizetype open) {
    // The first "}" ends it, even one of a doubled pair: "{a}}" is the placeholder {a} and then a
    // plain "}".
    return text.indexOf(u'}', open + 1);
}

// Walks the text as placeholders are read: a doubled brace is one brace, and "{" up to the
// next "}" is a placeholder. `literal` gets each character that stands for itself;
// `placeholder` gets the places of the two braces and says whether it took them (otherwise
// the "{" stands for itself).
template <typename Literal, typename Placeholder>
void walkPlaceholders(const QString& text, Literal literal, Placeholder placeholder) {
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        // Doubled braces are tested first, so "{{stem}}" comes out as "{stem}" and is not filled,
        // while "{{{stem}}}" is the value between braces.
        if ((c == u'{' || c == u'}') && i + 1 < text.size() && text[i + 1] == c) {
            literal(c);
            i += 2;
            continue;
        }
        if (c == u'{') {
            // When the callback declines, only the "{" becomes text and the walk goes on at the
            // next character. So in "{a{stem}" the name "a{stem" can be declined and {stem} still
            // be found.
            if (const qsizetype close = closingBrace(text, i); close > i && placeholder(i, close)) {
                i = close + 1;
                continue;
            }
        }
        literal(c);
        ++i;
    }
}

// Splits at the first bar: "camera|a|b" has the fallback "a|b", and "camera|" has an empty one,
// which differs from none. A date format therefore cannot hold a bar.
PlaceholderUse useOf(QStringView inside) {
    const qsizetype bar = inside.indexOf(u'|');
    if (bar < 0) {
        return {inside.toString(), std::nullopt};
    }
    return {inside.left(bar).toString(), inside.mid(bar + 1).toString()};
}

// One decimal, a trailing ".0" dropped.
QString oneDecimal(double value) {
    // Rounding comes before the ".0" is dropped, so 1.96 gives "2" and 2.84 gives "2.8".
    QString text = QString::number(value, 'f', 1);
    if (text.endsWith(QLatin1String(".0"))) {
        text.chop(2);
    }
    return text;
}

QString cameraName(const PhotoFields& photo) {
    if (photo.model.isEmpty()) {
        return {};
    }
    // Only the make's first word is looked for at the start of the model, since the model often
    // repeats it. Make "Acme Corp" with model "ACME X1" gives "ACME X1"; with model "X1" it gives
    // "Acme Corp X1".
    const QString makeWord = photo.make.section(u' ', 0, 0, QString::SectionSkipEmpty);
    if (makeWord.isEmpty() || photo.model.startsWith(makeWord, Qt::CaseInsensitive)) {
        return photo.model;
    }
    return photo.make + u' ' + photo.model;
}

QString exposureText(const std::optional<double>& seconds) {
    if (!seconds) {
        return {};
    }
    // Below one second the time is shown as a fraction with a whole divisor: 0.004 gives "1/250 s"
    // and 0.3 gives "1/3 s". From one second on it is a decimal, as in "2.5 s".
    if (*seconds < 1) {
        return QStringLiteral("1/%1 s").arg(std::llround(1 / *seconds));
    }
    return oneDecimal(*seconds) + QLatin1String(" s");
}

QString gpsText(const PhotoFields& photo) {
    // Asks whether both coordinates are there, not whether they are nonzero, so a latitude of 0 is
    // shown, as N. The sign moves into the letter: -33.85 becomes "33.8500° S".
    if (!photo.latitude || !photo.longitude) {
        return {};
    }
    return QStringLiteral("%1° %2, %3° %4")
        .arg(QString::number(std::abs(*photo.latitude), 'f', 4),
             *photo.latitude < 0 ? QStringLiteral("S") : QStringLiteral("N"),
             QString::number(std::abs(*photo.longitude), 'f', 4),
             *photo.longitude < 0 ? QStringLiteral("W") : QStringLiteral("E"));
}

// Facts filled in with only the date and time texts still serve {date:FORMAT}, with seconds at
// zero. If the texts do not parse, the result is invalid and the value comes out empty.
QDateTime whenOf(const PictureFacts& facts) {
    if (facts.when.isValid()) {
        return facts.when;
    }
    return QDateTime::fromString(facts.date + u' ' + facts.time,
                                 QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::optional<QString> textValue(QStringView name, const PictureFacts& facts) {
    const PhotoFields& photo = facts.photo;
    // Both prefixes format the same date and time, so {time:yyyy} gives the year.
    for (const QStringView prefix : {QStringView(u"date:"), QStringView(u"time:")}) {
        if (name.startsWith(prefix)) {
            const QStringView format = name.mid(prefix.size());
            // A prefix with no format after it counts as an unknown name.
            if (format.isEmpty()) {
                return std::nullopt;
            }
            const QDateTime when = whenOf(facts);
            // The English locale keeps month and day names the same on every machine.
            return when.isValid() ? QLocale(QLocale::English).toString(when, format) : QString();
        }
    }
    if (name == u"stem") {
        return facts.stem;
    }
    if (name == u"name") {
        return facts.name;
    }
    if (name == u"index") {
        return paddedIndex(facts.index, facts.count);
    }
    if (name == u"count") {
        return QString::number(facts.count);
    }
    if (name == u"width") {
        return QString::number(facts.width);
    }
    if (name == u"height") {
        return QString::number(facts.height);
    }
    if (name == u"date") {
        return facts.date;
    }
    if (name == u"time") {
        return facts.time;
    }
    if (name == u"camera") {
        return cameraName(photo);
    }
    if (name == u"lens") {
        return photo.lens;
    }
    if (name == u"exposure") {
        return exposureText(photo.exposureSeconds);
    }
    if (name == u"aperture") {
        return photo.fNumber ? QLatin1String("f/") + oneDecimal(*photo.fNumber) : QString();
    }
    if (name == u"iso") {
        return photo.iso ? QString::number(*photo.iso) : QString();
    }
    if (name == u"focal") {
        return photo.focalMillimetres ? oneDecimal(*photo.focalMillimetres) + QLatin1String(" mm")
                                      : QString();
    }
    if (name == u"caption") {
        return photo.caption;
    }
    if (name == u"title") {
        return photo.title;
    }
    if (name == u"artist") {
        return photo.artist;
    }
    if (name == u"copyright") {
        return photo.copyright;
    }
    if (name == u"gps") {
        return gpsText(photo);
    }
    return std::nullopt;
}

} // namespace

std::vector<PlaceholderUse> placeholdersIn(const QString& text) {
    std::vector<PlaceholderUse> uses;
    walkPlaceholders(
        text, [](QChar) {},
        [&](qsizetype open, qsizetype close) {
            // No lookup takes part here, so names that nothing knows are listed too.
            uses.push_back(useOf(QStringView(text).mid(open + 1, close - open - 1)));
            return true;
        });
    return uses;
}

QStringList keepPlaceholdersWhole(const QStringList& displayedLines) {
    const QString text = displayedLines.join(u'\n');
    // Where each line ends in the joined text, and whether a placeholder runs over that end.
    std::vector<qsizetype> ends;
    // Each end is the place of the line break in the joined text. For the lines "a {da" and "te}
    // b" the ends are 5 and 11 and the braces stand at 2 and 8; 5 lies between them, so the first
    // line is marked and the result is "a {date} b".
    qsizetype at = 0;
    for (const QString& line : displayedLines) {
        at += line.size();
        ends.push_back(at);
        ++at;
    }
    std::vector<bool> inside(ends.size(), false);
    walkPlaceholders(
        text, [](QChar) {},
        [&](qsizetype open, qsizetype close) {
            for (std::size_t k = 0; k < ends.size(); ++k) {
                inside[k] = inside[k] || (ends[k] > open && ends[k] < close);
            }
            return true;
        });
    QStringList lines;
    // Starts false, so the first line is always appended and back() never meets an empty list.
    // Lines are joined with nothing between them, which also mends a name broken in the middle.
    bool join = false;
    for (qsizetype k = 0; k < displayedLines.size(); ++k) {
        if (join) {
            lines.back() += displayedLines[k];
        } else {
            lines.append(displayedLines[k]);
        }
        join = inside[std::size_t(k)];
    }
    return lines;
}

QString fillPlaceholders(const QString& text, const PlaceholderLookup& lookup, bool strict) {
    QString filled;
    filled.reserve(text.size());
    walkPlaceholders(
        text, [&](QChar c) { filled += c; },
        [&](qsizetype open, qsizetype close) {
            const PlaceholderUse use = useOf(QStringView(text).mid(open + 1, close - open - 1));
            if (const std::optional<QString> value = lookup(use.name)) {
                // The fallback serves only a known name with an empty value. The value is added as
                // it is and not walked again, so braces within a caption stay text.
                filled += value->isEmpty() && use.fallback ? *use.fallback : *value;
                return true;
            }
            if (strict) {
                throw Error(QStringLiteral("Unknown placeholder \"%1\" in \"%2\"")
                                .arg(text.mid(open, close - open + 1), text));
            }
            return false;
        });
    return filled;
}

QString paddedIndex(int index, int count) {
    // For a count of 120 the width is 3, so index 7 gives "007". A longer index is not cut.
    const int width = int(QString::number(count).size());
    return QStringLiteral("%1").arg(index, width, 10, QLatin1Char('0'));
}

QString fillTextPlaceholders(const QString& text, const PictureFacts& facts) {
    return fillPlaceholders(
        text, [&](QStringView name) { return textValue(name, facts); }, false);
}

// This list is kept by hand beside textValue; a name added there must be added here to appear in
// the message.
QStringList textPlaceholderNames() {
    return {QStringLiteral("{stem}"),        QStringLiteral("{name}"),
            QStringLiteral("{index}"),       QStringLiteral("{count}"),
            QStringLiteral("{width}"),       QStringLiteral("{height}"),
            QStringLiteral("{date}"),        QStringLiteral("{time}"),
            QStringLiteral("{date:FORMAT}"), QStringLiteral("{time:FORMAT}"),
            QStringLiteral("{camera}"),      QStringLiteral("{lens}"),
            QStringLiteral("{exposure}"),    QStringLiteral("{aperture}"),
            QStringLiteral("{iso}"),         QStringLiteral("{focal}"),
            QStringLiteral("{caption}"),     QStringLiteral("{title}"),
            QStringLiteral("{artist}"),      QStringLiteral("{copyright}"),
            QStringLiteral("{gps}")};
}

void checkTextPlaceholders(const QString& text) {
    // Empty facts are enough, as textValue knows a name whether or not it has a value. The filled
    // text is dropped; only the throw matters.
    const PictureFacts none;
    try {
        fillPlaceholders(
            text, [&](QStringView name) { return textValue(name, none); }, true);
    } catch (const Error& error) {
        throw Error(QStringLiteral("%1; the placeholders are %2")
                        .arg(error.message(), textPlaceholderNames().join(u", ")));
    }
}

PictureFacts factsOfPicture(const PictureContainer& picture, int index, int count) {
    const PhotoDetails& details = picture.photoDetails();
    PictureFacts facts;
    facts.index = index;
    facts.count = count;
    // The size as read comes first because steps may have changed the picture's present size.
    facts.width = details.sizeAsRead.isValid() ? details.sizeAsRead.width() : picture.width();
    facts.height = details.sizeAsRead.isValid() ? details.sizeAsRead.height() : picture.height();
    facts.photo = readPhotoFields(details);
    // The date is the photo's own if it has one. Without a kept EXIF block the file is searched by
    // dateOfTaking; with a block that gave no date, the file's modification time is used. A
    // picture with no file keeps its name, date and time empty.
    if (!details.file.isEmpty()) {
        const QFileInfo info(details.file);
        // Only the last suffix is dropped: "a.b.jpg" has the stem "a.b".
        facts.stem = info.completeBaseName();
        facts.name = info.fileName();
        // A reader that keeps no EXIF block may still have left one in the file.
        facts.when = facts.photo.taken.isValid() ? facts.photo.taken
                     : details.exif.isEmpty()    ? dateOfTaking(details.file, {}).when
                                                 : info.lastModified();
    }
    if (facts.when.isValid()) {
        facts.date = facts.when.toString(QStringLiteral("yyyy-MM-dd"));
        facts.time = facts.when.toString(QStringLiteral("HH:mm"));
    }
    return facts;
}

} // namespace vellumark::steps

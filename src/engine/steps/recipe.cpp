/*
 * Reads a recipe, a text with one step on each line, into planned steps, and joins words back into
 * such a line. readRecipeFile loads the text, parseRecipe takes it line by line, and
 * splitRecipeLine cuts a line into the step's name and its arguments. The first bad line throws
 * Error with the file and line number, so no partial list is returned. joinRecipeWords quotes
 * words so that splitRecipeLine gives the same ones back.
 */
#include "steps/recipe.h"

#include "error.h"
#include "files/quoted_name.h"
#include "files/regular_file.h"

namespace vellumark::steps {

QStringList splitRecipeLine(const QString& line) {
    QStringList words;
    QString word;
    // Kept apart from word being empty, so that "" yields an empty argument. Quoted and bare parts
    // that touch form one word: a"b c"d is read as ab cd.
    bool inWord = false;
    // Null outside quotes, else the mark that must close them. The other mark is then plain text,
    // and a backslash is always an ordinary character.
    QChar quote;
    for (const QChar c : line) {
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else {
                word += c;
            }
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            inWord = true;
        } else if (c == u' ' || c == u'\t') {
            if (inWord) {
                words << word;
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (!quote.isNull()) {
        throw Error(QStringLiteral("A quote (%1) is left open").arg(quote));
    }
    if (inWord) {
        words << word;
    }
    return words;
}

namespace {

QString quoteWord(const QString& word) {
    // An empty word would vanish without quotes, and a leading "#" could make the line a comment.
    const bool plain = !word.isEmpty() && !word.contains(u' ') && !word.contains(u'\t') &&
                       !word.contains(u'"') && !word.contains(u'\'') && !word.startsWith(u'#');
    if (plain) {
        return word;
    }
    if (!word.contains(u'"')) {
        return u'"' + word + u'"';
    }
    if (!word.contains(u'\'')) {
        return u'\'' + word + u'\'';
    }
    // Both quotes: double quotes around everything but the double quotes themselves.
    QString quoted = QStringLiteral("\"");
    // Each double quote closes the run, stands in single quotes and opens a new run: a"b'c becomes
    // "a"'"'"b'c".
    for (const QChar c : word) {
        quoted += c == u'"' ? QStringLiteral("\"'\"'\"") : QString(c);
    }
    return quoted + u'"';
}

} // namespace

QString joinRecipeWords(const QStringList& words) {
    QStringList quoted;
    for (const QString& word : words) {
        quoted << quoteWord(word);
    }
    return quoted.join(u' ');
}

std::vector<PlannedStep> parseRecipe(const QString& text, const QString& fileName) {
    std::vector<PlannedStep> steps;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        const QString trimmed = line.trimmed();
        // A "#" starts a comment only at the head of a line; further on it is part of a word.
        if (trimmed.isEmpty() || trimmed.startsWith(u'#')) {
            continue;
        }
        try {
            // The line is not blank, so there is at least one word and words[0] exists.
            const QStringList words = splitRecipeLine(trimmed);
            const StepDefinition* definition = findStep(words[0]);
            if (!definition) {
                throw Error(QStringLiteral("Unknown step \"%1\"").arg(words[0]));
            }
            // Compares the name of the step found, not the word as typed.
            if (qstrcmp(definition->name, "load") == 0 || qstrcmp(definition->name, "save") == 0) {
                // A recipe may come from anyone: the files read and written are the ones
                // named on the command line.
                throw Error(QStringLiteral("A recipe cannot %1 a file: \"%2\" is refused; name "
                                           "the files on the command line")
                                .arg(words[0], escapedName(trimmed)));
            }
            if (words.size() - 1 != definition->argumentCount) {
                throw Error(QStringLiteral("The step \"%1\" takes %2 argument(s), not %3")
                                .arg(words[0])
                                .arg(definition->argumentCount)
                                .arg(words.size() - 1));
            }
            steps.push_back({definition, words.mid(1)});
        } catch (const Error& error) {
            // Skipped lines count too, so the number matches the line in an editor.
            throw Error(QStringLiteral("%1:%2: %3")
                            .arg(escapedName(fileName), QString::number(i + 1), error.message()));
        }
    }
    return steps;
}

std::vector<PlannedStep> readRecipeFile(const QString& path) {
    // A recipe is a few lines; anything far bigger is not one.
    const QByteArray bytes =
        readSmallRegularFile(path, kSmallFileLimit, QStringLiteral("a recipe"));
    // Bytes that are not valid UTF-8 become replacement characters and are not an error here.
    return parseRecipe(QString::fromUtf8(bytes), path);
}

} // namespace vellumark::steps

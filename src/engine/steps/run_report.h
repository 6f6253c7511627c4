#pragma once

#include "steps/folder_run.h"

#include <QSaveFile>
#include <QString>
#include <map>

namespace vellumark::steps {

// A field as a CSV file holds it: in double quotes, doubled inside, when it holds a comma, a
// quote or a line break.
QString csvField(const QString& text);

// A folder run's report: a CSV file (UTF-8, lines ending CR LF), the header
// "input,output,status,message,width,height,milliseconds", then one row per picture in the
// order of the plan, whatever order the pictures finished in. Nothing is at the path until
// commit, which puts the whole file there at once.
class RunReport {
public:
    // Throws Error when the file cannot be made.
    explicit RunReport(const QString& path);

    void add(const PictureResult& result);
    // Writes the rows still waiting for an earlier picture (one that never started) and puts
    // the file in place. Throws Error naming the file when that fails.
    void commit();

private:
    void write(const QString& line);

    QString path_;
    QSaveFile file_;
    std::map<int, PictureResult> waiting_;
    int next_ = 0;
    bool failed_ = false;
};

} // namespace vellumark::steps

// Index files read and written: the property-tree reader and its repairs, the quick reader of the
// designed form, and writing a new file in place of the old one.
#include "qtravexlocaldatahelper.h"

#include "indexjsonwriter.h"
#include "indexrepair.h"
#include "indexsavefile.h"
#include "jsonlimits.h"
#include "log/logger.h"

#include <QFile>

#include <boost/property_tree/json_parser.hpp>

#include <cstring>
#include <sstream>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}


// The header's length is taken with strlen, so it must end in a NUL; the text goes out as a second
// record under the same name only when it is not empty, which leaves the catch-all case with its
// header alone.
void dumpException(const std::string& name, const char* header, const std::string& text)
{
    LogRegistry::WriteDump(name, header, static_cast<unsigned int>(std::strlen(header)), true);
    if (!text.empty())
        LogRegistry::WriteDump(name, text.data(), static_cast<unsigned int>(text.size()), true);
}

}  // namespace

// The repair flag is thrown away here; the caller learns only whether the file was read and
// parsed.
bool QTravexLocalDataHelper::load(const QString& path, IndexTree& out) const
{
    bool repaired = false;
    return load(path, out, &repaired);
}

// Its result is what parseTree passes back through `repaired`: whether the parsed tree was
// changed.
bool QTravexLocalDataHelper::repair(IndexTree& index)
{
    return IndexRepair::repair(index);
}

namespace {

// The whole file; false (with an Error line when it exists) when it cannot be read.
bool readIndexBytes(const QString& path, std::string& text)
{
    QFile file(path);
    // A file that does not exist fails with no log line; only one that exists but will not open is
    // logged.
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        travexLog()->Error("load: cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    text.assign(bytes.constData(), size_t(bytes.size()));
    return true;
}

}  // namespace

bool QTravexLocalDataHelper::parseTree(const QString& path, const std::string& text, IndexTree& out,
                                       bool* repaired) const
{
    // Both catch branches write under this one dump name.
    static const std::string kDump = "QTravexLocalDataHelper::load-Exception";
    try {
        // Boost's reader recurses once per level: a file nested too deep is refused before it is read.
        if (!JsonNestingWithin(text))
            throw boost::property_tree::json_parser::json_parser_error(
                "nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels", path.toStdString(), 0);
        std::istringstream stream(text);
        IndexTree tree;
        boost::property_tree::read_json(stream, tree);
        // Parsing and repair work on a local tree that is swapped into `out` only at the end, so
        // `out` is left as it was whenever anything throws.
        const bool fixed = repair(tree);
        if (repaired)
            *repaired = fixed;
        out.swap(tree);
        return true;
    } catch (const boost::property_tree::ptree_error& e) {
        dumpException(kDump, "\nboost::property_tree::ptree_error &e:\n", e.what());
    } catch (...) {
        dumpException(kDump, "\ncatch(...)\n\n", std::string());
    }
    return false;
}

bool QTravexLocalDataHelper::load(const QString& path, IndexTree& out, bool* repaired, std::string* loadedText) const
{
    std::string text;
    if (!readIndexBytes(path, text) || !parseTree(path, text, out, repaired))
        return false;
    // The text is handed over only on success, by swap rather than copy; on failure `loadedText`
    // is untouched.
    if (loadedText)
        loadedText->swap(text);
    return true;
}

bool QTravexLocalDataHelper::load(const QString& path, LocalIndex& out, bool* repaired, std::string* loadedText) const
{
    std::string text;
    if (!readIndexBytes(path, text))
        return false;
    // The usual file, written by this program, needs neither a tree nor repairs.
    LocalIndex index;
    // The quick reader is tried first; only when it refuses the text does the slower property-tree
    // parse, with its repairs, run.
    if (LocalIndex::readDesigned(text.data(), text.size(), index)) {
        if (repaired)
            *repaired = false;
    } else {
        IndexTree tree;
        if (!parseTree(path, text, tree, repaired))
            return false;
        index = LocalIndex::fromTree(std::move(tree));
    }
    // `out` is assigned only once one of the two readers has succeeded.
    out = std::move(index);
    if (loadedText)
        loadedText->swap(text);
    return true;
}

namespace {

// The property-tree writer's text; its own writer only for what the quick one leaves to it.
bool writeJson(const IndexTree& tree, std::string& text, std::string& error)
{
    // When the quick writer succeeds, `error` stays empty and boost is never called.
    if (IndexJsonWriter::writeTree(tree, text))
        return true;
    std::ostringstream stream;
    try {
        // The third argument asks boost for indented output.
        boost::property_tree::write_json(stream, tree, true);
    } catch (const boost::property_tree::ptree_error& e) {
        error = e.what();
        return false;
    }
    text = stream.str();
    return true;
}

}  // namespace

bool QTravexLocalDataHelper::save(const QString& path, const IndexTree& tree, std::string* written) const
{
    std::string text;
    std::string error;
    if (!writeJson(tree, text, error)) {
        travexLog()->Error("save: cannot save in json " + error);
        return false;
    }
    // saveText logs its own failure.
    if (!saveText(path, text))
        return false;
    if (written)
        *written = text;
    return true;
}

bool QTravexLocalDataHelper::save(const QString& path, const LocalIndex& index, std::string* written) const
{
    std::string text;
    std::string error;
    // Written straight from the entries; what only the property-tree writer writes goes through it.
    if (!index.write(text) && !writeJson(index.toTree(), text, error)) {
        travexLog()->Error("save: cannot save in json " + error);
        return false;
    }
    if (!saveText(path, text))
        return false;
    if (written)
        written->swap(text);
    return true;
}

bool QTravexLocalDataHelper::saveText(const QString& path, const std::string& text) const
{
    IndexSaveFile file(path);
    // A short write fails the save just as a failed open or commit does; in each case the file is
    // cancelled before the error is logged.
    if (!file.open() || file.device().write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit()) {
        file.cancel();
        travexLog()->Error("save: cannot save in json " + path.toStdString() + ": " + file.errorString().toStdString());
        return false;
    }
    return true;
}

QString QTravexLocalDataHelper::treeToJson(const IndexTree& tree) const
{
    std::string text;
    std::string error;
    // Failure gives an empty string after the log line.
    if (!writeJson(tree, text, error)) {
        travexLog()->Error("treeToString: cannot save in json " + error);
        return QString();
    }
    return QString::fromStdString(text);
}

QString QTravexLocalDataHelper::treeToJson(const LocalIndex& index) const
{
    std::string text;
    std::string error;
    if (!index.write(text) && !writeJson(index.toTree(), text, error)) {
        travexLog()->Error("treeToString: cannot save in json " + error);
        return QString();
    }
    return QString::fromStdString(text);
}

// Export files. What an export writes takes the target's place only when it is whole, and never
// the place of a log that is being read or written: a rename over a log would pull it from under
// its logger, who would go on writing into a file that nobody can see any more.
#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"

#include <memory>
#include <string>

struct ExportFile {
    std::string path;
    std::string source;
    std::string name; // of the new file, beside the target
    FILE *stream = nullptr;
};

namespace {

std::string CannotWrite(const std::string &path, const std::string &why) {
    return PathForMessage(path) + " cannot be written: " + why + ".";
}

// Why path may not take an export now; "" when it may.
std::string Refusal(const std::string &path, const std::string &source) {
    const std::string shown = PathForMessage(path);
    // Judged before anything follows it: a root cron job must not be led to what such a link names.
    if (engine::IsPlantedLinkAt(path))
        return shown + " is a link that another user put in a folder that everybody may write; it is not followed.";
    switch (engine::KindOfPath(path)) {
    case engine::PathKind::Missing:
        return "";
    case engine::PathKind::Folder:
        return shown + " is a folder, not a regular file.";
    case engine::PathKind::Other:
        return shown + " is not a regular file.";
    case engine::PathKind::RegularFile:
        break;
    }
    if (!source.empty() && engine::NameOneFile(path, source))
        return shown + " is the log that the export reads: an export is not written over it.";
    std::string why;
    const int held = engine::HeldByALogger(path, &why);
    if (held < 0)
        return CannotWrite(path, why);
    if (held > 0)
        return shown + " is a log that an acquisition is writing: an export is not written over it.";
    // A file its owner made read-only stays as it is, as it did when exports wrote into it.
    return engine::MayWriteFile(path) ? "" : CannotWrite(path, "permission denied");
}

} // namespace

std::string ExportFileProblem(const char *path, const char *source) {
    if (!path || !*path)
        return "No file is named for the export.";
    return Refusal(path, source ? source : "");
}

ExportFile *OpenExportFile(const char *path, const char *source, std::string *problem) {
    std::string said = ExportFileProblem(path, source);
    if (said.empty()) {
        auto file = std::make_unique<ExportFile>();
        file->path = path;
        file->source = source ? source : "";
        std::string why;
        file->stream = engine::CreateFileBeside(file->path, &file->name, &why);
        if (file->stream)
            return file.release();
        said = CannotWrite(file->path, why);
    }
    if (problem)
        *problem = said;
    return nullptr;
}

FILE *ExportFileStream(ExportFile *file) { return file ? file->stream : nullptr; }

bool FinishExportFile(ExportFile *file, std::string *problem) {
    const std::unique_ptr<ExportFile> owned(file);
    if (!file)
        return false;
    std::string why, said;
    const bool closed = engine::CloseWhole(file->stream, file->path, &why);
    file->stream = nullptr;
    if (!closed)
        said = CannotWrite(file->path, why);
    else // a logger may have taken the target while the export was written
        said = Refusal(file->path, file->source);
    if (said.empty() && !engine::RenameOver(file->name, file->path, &why))
        said = CannotWrite(file->path, why);
    if (said.empty())
        return true;
    engine::RemoveFileNamed(file->name);
    if (problem)
        *problem = said;
    return false;
}

void DiscardExportFile(ExportFile *file) {
    const std::unique_ptr<ExportFile> owned(file);
    if (!file)
        return;
    if (file->stream)
        std::fclose(file->stream);
    engine::RemoveFileNamed(file->name);
}

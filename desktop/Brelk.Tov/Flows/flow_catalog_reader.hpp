#pragma once

// Reads (and writes) a flow file through the project's catalog off the interface thread: the text
// (or the refusal, "File outside the project.", or the I/O error) comes back on the interface
// thread, and not at all once `context` is gone.
//
//     FlowCatalogReader::ReadAsync(catalog, path, this, [this](Result<std::string> text) {
//         if (text) LoadText(*text); else ShowFault(text.error().message);
//     });

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "brelk/common/error.hpp"
#include "flow_catalog.hpp"

namespace brelk::desktop::FlowCatalogReader {

void ReadAsync(std::shared_ptr<const FlowCatalog> catalog, std::string path, QObject* context,
               std::function<void(Result<std::string>)> done);

// A reading of flow files handed to a view model: a full path, the context whose end drops the
// answer, and where the text goes on the interface thread.
using ReadText = std::function<void(const std::string& path, QObject* context,
                                    std::function<void(Result<std::string>)> done)>;
// ReadAsync through the catalog.
ReadText ReaderOf(std::shared_ptr<const FlowCatalog> catalog);

// Writes a flow file of the project off the interface thread (FlowCatalog::Write); the
// outcome comes back on the interface thread, and not at all once `context` is gone.
void WriteAsync(std::string projectFolder, std::string path, std::string text, QObject* context,
                std::function<void(Status)> done);

}  // namespace brelk::desktop::FlowCatalogReader

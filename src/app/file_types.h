// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace app {

struct FileType {
  std::string name;
  std::string macType;
  std::string macCreator;
  std::vector<std::string> extensions;
  std::string mimeType;
  bool imported = false;
  std::vector<std::string> conformsTo;
};

// The one declared file type; nothing opens or saves it.
class FileTypes {
 public:
  FileType Text{"text", "TEXT", "R*ch", {}, "", true, {}};

  void _Initialize(std::vector<FileType>& projectList) const { projectList.push_back(Text); }
};

}  // namespace app

#pragma once
// The local pane's commands: queued by the file manager's local pane during a pass and carried
// out by the application core after it (run_local_pane_cmds).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "filexfer/file_cmd.h"

namespace quonvel::viewer::gui {

struct LocalPaneCmd {
  struct ShowDrives {
    bool operator==(const ShowDrives&) const = default;
  };
  struct ListDir {
    std::string path;
    bool operator==(const ListDir&) const = default;
  };
  struct KnownFolder {
    std::uint8_t kind = 0;  // protocol::KnownFolderKind
    bool operator==(const KnownFolder&) const = default;
  };
  struct Delete {
    std::string path;
    bool operator==(const Delete&) const = default;
  };
  struct Rename {
    std::string path;
    std::string new_name;
    bool operator==(const Rename&) const = default;
  };
  struct NewFolder {
    std::string path;
    bool operator==(const NewFolder&) const = default;
  };
  struct Move {
    std::string from;
    std::string to;
    bool operator==(const Move&) const = default;
  };
  struct Copy {
    std::string from;
    std::string to;
    bool operator==(const Copy&) const = default;
  };
  using Value =
      std::variant<ShowDrives, ListDir, KnownFolder, Delete, Rename, NewFolder, Move, Copy>;
  Value value;
  std::size_t tag() const { return value.index(); }
  bool operator==(const LocalPaneCmd&) const = default;
};

// An upload batch held back until the operator answers the overwrite question.
struct PendingOverwrite {
  std::vector<std::string> conflicts;
  std::vector<filexfer::FileCmd> cmds;
};

}  // namespace quonvel::viewer::gui

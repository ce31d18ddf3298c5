// The process groups of the children a call started: each child runs in a group of its own,
// and whatever is left of a group when the call ends is hung up and then killed.
#pragma once

#include <vector>

namespace kestle::externs {

class child_groups {
  public:
    void add(int group) { groups_.push_back(group); }
    // SIGHUP to every group still there, SIGKILL after a short grace for those that stay.
    void end_all();
    const std::vector<int>& groups() const { return groups_; }

  private:
    std::vector<int> groups_;
};

}  // namespace kestle::externs

#pragma once
// policy.json as the program writes it, for cases that start from a learned
// graph: a faulty state of one device and its healthy state, joined by one
// repair action.

#include <string>

namespace zav::difftest {

struct LearnedRepair {
  std::string device;
  std::string fault;
  std::string action;
  int times = 3;  // seen, and each time it repaired the fault
  int total_ms = 6000;
  int faulty_visits = 3;
  int healthy_visits = 5;
};

std::string policy_file_text(const LearnedRepair& repair);

}  // namespace zav::difftest

// The field list (base/model_fields.h) against what is written by hand or
// by another program: the public header's prototypes of the three entry
// points, argument by argument (name, order, int or double), and the R
// vectors that scripts/model-fields.R writes from the list.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/model_fields.h"

namespace {

// The defaulted equality compares type and name, so EXPECT_EQ on two vectors of these also fails
// when the same arguments come in another order.
struct Argument {
  std::string type, name;
  bool operator==(const Argument&) const = default;
};

// GoogleTest prints a mismatched list through this operator, in the form of the header's own
// declarations, such as "double* logLik".
std::ostream& operator<<(std::ostream& out, const Argument& a) { return out << a.type << "* " << a.name; }

// An unreadable file is a non-fatal failure and yields an empty string, so the searches in the
// text then fail as well.
std::string fileText(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The arguments of the entry point's prototype in the header text: every
// one must read "int* name" or "double* name".
std::vector<Argument> declaredArguments(const std::string& header, const std::string& entry) {
  // The closing "(" keeps an entry name from matching a longer one that starts with it; the
  // spacing must be exactly the header's.
  const std::string opening = "PELLORIN_EXPORT void " + entry + "(";
  const std::size_t begin = header.find(opening);
  if (begin == std::string::npos) {
    ADD_FAILURE() << "no prototype of " << entry;
    return {};
  }
  const std::size_t first = begin + opening.size(), end = header.find(");", first);
  std::vector<Argument> out;
  // \s also matches line breaks, so a prototype may run over several lines; a const, an array
  // bracket or a comment inside an argument fails the match.
  const std::regex argument(R"(^\s*(int|double)\s*\*\s*([A-Za-z_][A-Za-z0-9_]*)\s*$)");
  std::stringstream list(header.substr(first, end - first));
  for (std::string item; std::getline(list, item, ',');) {
    std::smatch match;
    if (!std::regex_match(item, match, argument)) {
      ADD_FAILURE() << entry << ": an argument that is not an int or double pointer: \"" << item << "\"";
      // Reading goes on after a bad argument so that each one is reported.
      continue;
    }
    out.push_back({match[1], match[2]});
  }
  return out;
}

// The output comes first, then the list's fields for this entry in list order; #type and #name
// turn the list's tokens into the text that the header is compared with.
std::vector<Argument> allcombArguments(const std::string& output) {
  std::vector<Argument> out{{"double", output}};
#define PELLORIN_EXPECTED(name, type, shape, use, index) PELLORIN_WHEN(allcomb, use)(out.push_back({#type, #name});)
  PELLORIN_MODEL_FIELDS(PELLORIN_EXPECTED)
#undef PELLORIN_EXPECTED
  return out;
}

std::vector<Argument> cumprobArguments() {
  std::vector<Argument> out{{"double", "cumulativeLik"}, {"double", "heightUpperBound"}};
#define PELLORIN_EXPECTED(name, type, shape, use, index) PELLORIN_WHEN(cumprob, use)(out.push_back({#type, #name});)
  PELLORIN_MODEL_FIELDS(PELLORIN_EXPECTED)
#undef PELLORIN_EXPECTED
  return out;
}

TEST(ModelFields, PublicPrototypesFollowTheList) {
  const std::string header = fileText(PELLORIN_PUBLIC_HEADER);
  EXPECT_EQ(declaredArguments(header, "loglikGamma_allcomb1"), allcombArguments("logLik"));
  EXPECT_EQ(declaredArguments(header, "loglikGamma_allcomb2"), allcombArguments("combinationLogLik"));
  EXPECT_EQ(declaredArguments(header, "loglikGamma_cumprob"), cumprobArguments());
  // The counts that the header's comment and the documentation give.
  EXPECT_EQ(allcombArguments("logLik").size(), 42u);
  // 44 is the two leading arguments and 42 fields, one field more than the 41 that follow the
  // single output of the other two entry points.
  EXPECT_EQ(cumprobArguments().size(), 44u);
}

// The strings of the R vector `variable` in the generated file.
std::vector<std::string> rVector(const std::string& text, const std::string& variable) {
  // The leading line break ties the name to the start of a line, so the tail of a longer name is
  // not taken for it.
  const std::size_t begin = text.find("\n" + variable + " <- c(");
  if (begin == std::string::npos) {
    ADD_FAILURE() << "no vector " << variable;
    return {};
  }
  // The vector ends at the first ")", so none of its strings may contain one.
  const std::size_t end = text.find(')', begin);
  const std::string body = text.substr(begin, end - begin);
  std::vector<std::string> out;
  const std::regex quoted("\"([^\"]*)\"");
  // The iterators point into body and quoted, which therefore have to be named objects that
  // outlive the loop.
  for (auto it = std::sregex_iterator(body.begin(), body.end(), quoted); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(ModelFields, RVectorsFollowTheList) {
  const std::string text = fileText(PELLORIN_MODEL_FIELDS_R);
  std::vector<std::string> arguments, cumprob, fields, last, doubles;
// One pass over the list fills all five vectors. The fields marked last are gathered apart because
// modelFields has them after the shared ones, wherever they stand in the list; doubles depends on
// the type alone, not on the use.
#define PELLORIN_NAMES(name, type, shape, use, index)                   \
  PELLORIN_WHEN(allcomb, use)(arguments.push_back(#name);)              \
  PELLORIN_WHEN(cumprob, use)(cumprob.push_back(#name);)                \
  PELLORIN_WHEN(shared, use)(fields.push_back(#name);)                  \
  PELLORIN_WHEN(last, use)(last.push_back(#name);)                      \
  if (std::string(#type) == "double") doubles.push_back(#name);
  PELLORIN_MODEL_FIELDS(PELLORIN_NAMES)
#undef PELLORIN_NAMES
  fields.insert(fields.end(), last.begin(), last.end());
  EXPECT_EQ(rVector(text, "modelArguments"), arguments);
  EXPECT_EQ(rVector(text, "cumprobArguments"), cumprob);
  EXPECT_EQ(rVector(text, "modelFields"), fields);
  EXPECT_EQ(rVector(text, "doubleArguments"), doubles);
  EXPECT_EQ(fields.size(), static_cast<std::size_t>(pellorin::modelFieldCount));
}

}  // namespace

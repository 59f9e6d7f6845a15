// The program catalogue: search, create, read and update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/content/env.hpp"

namespace content {
namespace {

// The condition is pasted in as raw SQL, and the count comes back as text, so callers compare
// strings.
std::string CountPrograms(const std::string& where) {
  return Scalar("SELECT count(*) FROM `program` WHERE " + where);
}

// Creates a program through the API and returns its id.
std::string CreateProgram(const std::string& body) {
  auto res = Send("POST", "/program", body);
  EXPECT_EQ(res.status, 200) << res.body;
  // A failed request yields an empty id after recording the failure, so the caller must check for
  // that before building a path from it.
  return res.status == 200 ? Str(res.Json(), "id") : "";
}

TEST(ProgramSearch, QueryTagAndWildcards) {
  // The word algebra sits in a different column of three rows: the subject of the first, the
  // course of the second and the tag of the third. The last row's tag is a plain JSON string, not
  // an array, to show that the search works on text.
  const struct {
    const char* subject;
    const char* course;
    const char* tag;
  } rows[] = {
      {"srch algebra", "srch-c1", R"(["srchweb","srchintro"])"},
      {"srch geometry", "srch-algebra-2", R"(["srchdb"])"},
      {"srch history", "srch-c3", R"(["srchwebx","srchalgebra"])"},
      {"srch music", "srch-c4", R"("srchweb")"},
  };
  int n = 0;
  for (const auto& r : rows) {
    // Stores the same text in tag and tags. The growing second makes the last row the newest, so
    // the expected lists run from music back to algebra.
    Sql(std::string(
            "INSERT INTO `program` (id, course, subject, content, tag, tags, status, publish_at, "
            "updated_at, created_at) VALUES (UUID(), ") +
        Lit(r.course) + ", " + Lit(r.subject) + ", '', " + Lit(r.tag) + ", " + Lit(r.tag) +
        ", 'on', '2023-11-10', NOW(3), '2031-01-01' + INTERVAL " + std::to_string(++n) +
        " SECOND)");
  }
  // Counted after the rows are inserted, so it includes them. It serves as the reference for the
  // lone percent sign at the end.
  const std::string all_total = std::to_string(Get("/program").Json().at("total").as_int64());
  const struct {
    std::string query;
    std::vector<std::string> subjects;  // newest first
    std::string trace;                  // the repository's line for the branch taken
  } cases[] = {
      // q matches subject, course or tag text.
      {"q=algebra", {"srch history", "srch geometry", "srch algebra"}, " 1 q algebra"},
      {"q=srchdb", {"srch geometry"}, " 1 q srchdb"},
      // tag matches anywhere inside the tag text, JSON punctuation included.
      {"tag=srchweb", {"srch music", "srch history", "srch algebra"}, " tag srchweb"},
      {"tag=%22srchweb%22", {"srch music", "srch algebra"}, " tag \"srchweb\""},
      {"tag=srchweb%22%2C%22srchintro", {"srch algebra"}, " tag srchweb\",\"srchintro"},
      // q wins over tag.
      {"q=geometry&tag=srchweb", {"srch geometry"}, " 1 q geometry"},
      // % and _ act as wildcards.
      {"q=srch_m%25sic", {"srch music"}, " 1 q srch_m%sic"},
      {"q=srch%25hist", {"srch history"}, " 1 q srch%hist"},
      {"tag=srchweb_%22", {"srch history"}, " tag srchweb_\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    auto mark = OutputMark();
    auto res = Get("/program?" + tc.query);
    ASSERT_EQ(res.status, 200) << res.body;
    auto body = res.Json();
    EXPECT_EQ(DataMember(body, "subject"), tc.subjects);
    // Works because each case matches fewer rows than the default page of 10, so the list shown is
    // the full result.
    EXPECT_EQ(body.at("total").as_int64(), static_cast<int64_t>(tc.subjects.size()));
    EXPECT_TRUE(HasLine(OutputSince(mark), tc.trace)) << OutputSince(mark);
  }
  // A lone percent sign matches every program.
  auto res = Get("/program?q=%25&limit=1");
  // With limit=1 the answer carries one row at most, yet total must still count every match.
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(std::to_string(res.Json().at("total").as_int64()), all_total);
  // Compares the API's own total with the table, so a total that is wrong in both requests cannot
  // pass.
  EXPECT_EQ(all_total, CountPrograms("1"));
}

// The tag appears in three forms because they differ: the JSON answered, the text stored for
// searching, and whether the column is SQL NULL.
struct CreateCase {
  std::string name;
  std::string body;
  int status;
  std::string error;     // on 400
  std::string tag_json;  // on 200: the tag member written back
  std::string tags;      // on 200: the stored search text
  bool tag_null_in_db;   // on 200: SQL NULL in `tag`
};

TEST(ProgramCreate, DatesTagsAndBodies) {
  // Has no braces and no publish_at, so each case can add its own date and extra members around
  // it.
  const std::string base =
      R"("course":"crt-course","subject":"crt-subject","content":"about","status":"on")";
  // An absent tag and a null tag are both answered as null but stored differently: absent gives
  // SQL NULL and empty search text, while null stores the word null in tags and leaves the column
  // non-NULL. The array case keeps its odd spacing in the search text.
  const CreateCase cases[] = {
      {"plain date", "{" + base + R"(,"publish_at":"2023-11-10"})", 200, "", "null", "", true},
      {"tag array kept byte for byte",
       "{" + base + R"(,"tag":[ "a",  "b" ],"publish_at":"2023-11-10"})", 200, "", R"(["a","b"])",
       R"([ "a",  "b" ])", false},
      {"tag null", "{" + base + R"(,"tag":null,"publish_at":"2023-11-10"})", 200, "", "null",
       "null", false},
      {"unknown members ignored",
       "{" + base + R"(,"owner":"x","publish_at":"2023-11-10","Extra":[1]})", 200, "", "null", "",
       true},
      {"member names ignore case", R"({"COURSE":"crt-course","Publish_At":"2023-11-10"})", 200, "",
       "null", "", true},
      {"full date-time", "{" + base + R"(,"publish_at":"2023-11-10T00:00:00+09:00"})", 400,
       R"(parsing time "2023-11-10T00:00:00+09:00": extra text: "T00:00:00+09:00")", "", "", false},
      {"impossible day", "{" + base + R"(,"publish_at":"2023-02-30"})", 400,
       R"(parsing time "2023-02-30": day out of range)", "", "", false},
      {"impossible month", "{" + base + R"(,"publish_at":"2023-13-01"})", 400,
       R"(parsing time "2023-13-01": month out of range)", "", "", false},
      {"missing date", "{" + base + "}", 400,
       R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")", "", "", false},
      {"empty body", "", 400, "EOF", "", "", false},
      {"cut-off body", R"({"course":"crt)", 400, "unexpected EOF", "", "", false},
      {"course as a number", R"({"course":5,"publish_at":"2023-11-10"})", 400,
       "json: cannot unmarshal number...", "", "", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Counted anew for each case, because the accepted cases before it have added rows with this
    // course.
    const std::string before = CountPrograms("course = 'crt-course'");
    auto mark = OutputMark();
    auto res = Send("POST", "/program", tc.body);
    ASSERT_EQ(res.status, tc.status) << res.body;
    auto body = res.Json();
    if (tc.status != 200) {
      EXPECT_TRUE(TextMatches(Str(body, "error"), tc.error)) << res.body;
      EXPECT_EQ(CountPrograms("course = 'crt-course'"), before) << "nothing may be stored";
      // The service prints this line for an accepted date, so its absence shows that no date got
      // through.
      EXPECT_FALSE(HasLine(OutputSince(mark), "publish_at 2023-11-10 00:00:00 +0000 UTC"));
      continue;
    }
    const std::string id = Str(body, "id");
    // A UUID in its usual text form is 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(Members(body), (std::vector<std::string>{"id", "course", "subject", "content", "tag",
                                                       "status", "publish_at"}));
    EXPECT_EQ(Str(body, "publish_at"), "2023-11-10T00:00:00Z");
    // Serializing the parsed value drops spacing, so this compares the tag's content only; the
    // bytes are checked through the tags column below.
    EXPECT_EQ(boost::json::serialize(body.at("tag")), tc.tag_json);
    EXPECT_TRUE(HasLine(OutputSince(mark), "publish_at 2023-11-10 00:00:00 +0000 UTC"))
        << OutputSince(mark);
    EXPECT_EQ(Scalar("SELECT tags FROM `program` WHERE id = " + Lit(id)), tc.tags);
    EXPECT_EQ(Scalar("SELECT tag IS NULL FROM `program` WHERE id = " + Lit(id)),
              tc.tag_null_in_db ? "1" : "0");
    // Read back: the same record (the service runs in UTC, so the date still ends in Z).
    auto read = Get("/program/" + id);
    ASSERT_EQ(read.status, 200) << read.body;
    // Compares raw text, so member order, spacing and the date format must also survive the trip
    // through the database.
    EXPECT_EQ(read.body, res.body);
  }
}

TEST(ProgramUpdate, OverwritesEveryMemberAndKeepsIdentity) {
  const std::string id = CreateProgram(
      R"({"course":"upd","subject":"upd subject","content":"keep?","tag":["x"],"status":"on","publish_at":"2023-11-10"})");
  ASSERT_FALSE(id.empty());
  // Both are read before any update: created_at straight from the table, since the answer does not
  // carry it, and the full body as the reference for the refused updates.
  const std::string created_at = Scalar("SELECT created_at FROM `program` WHERE id = " + Lit(id));
  const std::string original = Get("/program/" + id).body;

  // A bad date, a bad body: 400 and the stored program is unchanged.
  const struct {
    std::string body;
    std::string error;
  } refused[] = {
      {R"({"course":"changed","publish_at":"2023-02-29"})",
       R"(parsing time "2023-02-29": day out of range)"},
      {R"({"course":"changed"})", R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")"},
      {"{x", "invalid character 'x' looking for beginning of object key string"},
      {"", "EOF"},
  };
  for (const auto& tc : refused) {
    SCOPED_TRACE(tc.body);
    auto res = Send("PUT", "/program/" + id, tc.body);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(Str(res.Json(), "error"), tc.error);
    // Checked after each refusal, so a partial write is reported under the body that caused it.
    EXPECT_EQ(Get("/program/" + id).body, original);
  }

  // Members left out are cleared; id and created_at never change.
  auto res = Send("PUT", "/program/" + id,
                  R"({"course":"upd2","subject":"new subject","publish_at":"2024-02-29"})");
  ASSERT_EQ(res.status, 200) << res.body;
  // content, tag and status had values before and are missing from the request, so they must come
  // back as "", null and "". The 29th of February is valid here because 2024 is a leap year.
  const std::string expected =
      R"({"id":")" + id +
      R"(","course":"upd2","subject":"new subject","content":"","tag":null,"status":"",)"
      R"("publish_at":"2024-02-29T00:00:00Z"})";
  EXPECT_EQ(res.body, expected);
  EXPECT_EQ(Get("/program/" + id).body, expected);
  EXPECT_EQ(Scalar("SELECT created_at FROM `program` WHERE id = " + Lit(id)), created_at);
  // Expects empty tags, the separator, then 1 for a NULL tag. MySQL's concat gives NULL if an
  // argument is NULL, so this also shows that tags is an empty string and not NULL.
  EXPECT_EQ(Scalar("SELECT concat(tags, '|', tag IS NULL) FROM `program` WHERE id = " + Lit(id)),
            "|1");
  EXPECT_EQ(Scalar("SELECT updated_at > created_at FROM `program` WHERE id = " + Lit(id)), "1");
}

TEST(ProgramUnknownId, RecordNotFoundUnlessTheBodyFailsFirst) {
  const std::string missing = "/program/00000000-0000-4000-8000-000000000000";
  // The cases pin the order of checks on PUT: unreadable JSON is reported first, then the unknown
  // id, and the date last, which is why "nonsense" still gives "record not found".
  const struct {
    std::string method, body, error;
  } cases[] = {
      {"GET", "", "record not found"},
      {"PUT", R"({"publish_at":"2023-11-10"})", "record not found"},
      {"PUT", R"({"publish_at":"nonsense"})", "record not found"},
      {"PUT", "not json", "invalid character 'o' in literal null (expecting 'u')"},
      {"PUT", "", "EOF"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.body);
    auto res = Send(tc.method, missing, tc.body);
    EXPECT_EQ(res.status, 400);
    // The error is pasted into the JSON unescaped, so a new case must not use text with double
    // quotes or backslashes.
    EXPECT_EQ(res.body, R"({"error":")" + tc.error + R"("})");
  }
}

}  // namespace
}  // namespace content

// PATCH and PUT of users over HTTP: the approval workflow's transitions, who may decide,
// the password branch with its history, dotted keys and nulls, links and member lists; each
// write drops the cached copy of the user.
#include <gtest/gtest.h>

#include "core/user/handler_test_support.h"
#include "lib/cache/change_notices.h"
#include "lib/crypto/password.h"

namespace user {
namespace {

using testing::Doc;
using testing::UserRoutesTest;

// Runs the requests against a real store, with the project's first administrator as the usual
// caller. Put and Stored go around the HTTP layer, so a test can set up states that a request
// could not, and check the row itself instead of an answer.
class UpdateTest : public UserRoutesTest {
 protected:
  void SetUp() override {
    UserRoutesTest::SetUp();
    // The base set-up may leave no client, and without one there is no project to register an
    // administrator in.
    if (!client_) return;
    admin_ = RegisterAdmin();
  }

  // A user stored as the document gives it (approval fields included).
  void Put(const std::string& id, std::string_view doc) {
    // The document is stored directly, because the approval fields of a request are not taken.
    // Name and password follow from the id: "u" gets "n-u" and "pw-u", which later requests and
    // checks rely on.
    json::object d = Doc(doc);
    d["id"] = id;
    d["name"] = "n-" + id;
    if (!d.contains("password")) d["password"] = "pw-" + id;
    entity::Row row = entity::UserSchemaNoStruct().ToEntity(d);
    store_->writes().CreateWrap(c_, project_, &row, {}, {});
  }
  entity::Row Stored(const std::string& id) { return store_->Get(c_, project_, id); }
  // Whether this instance's cached copy of the user is still kept (read, and kept, if not).
  bool Kept(const std::string& id) {
    // The loader runs just when no copy is held, so `read` tells a miss from a hit. Asking also
    // fills the cache: after a miss the next call returns true, unless a write has dropped the
    // copy in between.
    bool read = false;
    notices_->Get<int>(project_, cache::kUserKind, id, "acting", [&] {
      read = true;
      return 1;
    });
    return !read;
  }
  // Gives the service the same notices object that Kept asks; with another one the test would not
  // see the drops.
  void Extend(logic::Deps& d) override { d.changes = {nullptr, notices_}; }
  // Joins type, status and final with slashes, so one comparison covers the three; a user with no
  // approval gives "//".
  std::string Approval(const std::string& id) {
    const entity::Row r = Stored(id);
    return r.Text("examineType") + "/" + r.Text("examineStatus") + "/" + r.Text("examineFinal");
  }

  std::string admin_;
  std::shared_ptr<cache::ChangeNotices> notices_ = std::make_shared<cache::ChangeNotices>([] { return true; });
};

// Each row stores a user in one state of the workflow, sends one PATCH as administrator, and
// compares the answer, the approval fields and the email. The email shows whether a change was
// applied or just filed: with "s@x" waiting in "examineObj", a pass stores it and a rejection
// leaves the column empty.
TEST_P(UpdateTest, ApprovalTransitions) {
  struct Case {
    const char* name;
    const char* stored;  // the user before, approval fields included
    const char* patch;
    int status;
    int64_t code;          // 0: {"status":"OK"}; else the notice's Code in the body
    const char* approval;  // type/status/final after; "gone": the user row no longer exists
    const char* email;     // the stored email after
  };
  const Case cases[] = {
      {"cancel pending addition", R"({"examineType":"add","examineStatus":"examine","examineFinal":"needExecute"})",
       R"({"examineStatus":"cancel"})", 200, 0, "gone", ""},
      {"cancel rejected addition", R"({"examineType":"add","examineStatus":"nopass","examineFinal":"needExecute"})",
       R"({"examineStatus":"cancel"})", 200, 0, "gone", ""},
      {"cancel approved addition deletes nothing",
       R"({"status":"active","email":"e@x","examineType":"add","examineStatus":"pass","examineFinal":"updated"})",
       R"({"examineStatus":"cancel","status":"close"})", 200, 0, "add/pass/updated", "e@x"},
      {"cancel pending change",
       R"({"status":"active","examineType":"edit","examineStatus":"examine","examineFinal":"needExecute","examineObj":{"email":"s@x"}})",
       R"({"examineStatus":"cancel"})", 200, 0, "edit/endCancel/updated", ""},
      {"cancel pending deletion",
       R"({"status":"active","examineType":"delete","examineStatus":"examine","examineFinal":"needExecute"})",
       R"({"examineStatus":"cancel"})", 200, 0, "delete/endCancel/updated", ""},
      {"pass addition with snapshot",
       R"({"examineType":"add","examineStatus":"examine","examineFinal":"needExecute","examineObj":{"email":"s@x"}})",
       R"({"examineStatus":"pass"})", 200, 0, "add/pass/updated", "s@x"},
      {"pass addition", R"({"examineType":"add","examineStatus":"examine","examineFinal":"needExecute"})",
       R"({"examineStatus":"pass"})", 200, 0, "add/pass/updated", ""},
      {"pass change applies the snapshot",
       R"({"status":"active","examineType":"edit","examineStatus":"examine","examineFinal":"needExecute","examineObj":{"email":"s@x"}})",
       R"({"examineStatus":"pass"})", 200, 0, "edit/pass/updated", "s@x"},
      {"pass deletion", R"({"status":"active","examineType":"delete","examineStatus":"examine","examineFinal":"needExecute"})",
       R"({"examineStatus":"pass"})", 200, 0, "gone", ""},
      {"resubmit rejected addition",
       R"({"examineType":"add","examineStatus":"nopass","examineFinal":"needExecute"})",
       R"({"examineStatus":"examine","email":"r@x"})", 200, 120190021, "add/examine/needExecute", ""},
      {"reject addition", R"({"examineType":"add","examineStatus":"examine","examineFinal":"needExecute"})",
       R"({"examineStatus":"nopass"})", 200, 0, "add/nopass/needExecute", ""},
      {"reject change",
       R"({"status":"active","examineType":"edit","examineStatus":"examine","examineFinal":"needExecute","examineObj":{"email":"s@x"}})",
       R"({"examineStatus":"nopass"})", 200, 0, "edit/nopass/updated", ""},
      {"reject deletion", R"({"status":"active","examineType":"delete","examineStatus":"examine","examineFinal":"needExecute"})",
       R"({"examineStatus":"nopass"})", 200, 0, "delete/nopass/needExecute", ""},
      {"change while a deletion waits is written",
       R"({"status":"active","examineType":"delete","examineStatus":"examine","examineFinal":"needExecute"})",
       R"({"email":"c@x"})", 200, 0, "delete/examine/needExecute", "c@x"},
      {"change while a change waits replaces the waiting one",
       R"({"status":"active","examineType":"edit","examineStatus":"examine","examineFinal":"needExecute","examineObj":{"email":"s@x"}})",
       R"({"email":"c@x"})", 200, 120190023, "edit/examine/needExecute", ""},
      {"change after an approval closes it",
       R"({"status":"active","examineType":"edit","examineStatus":"pass","examineFinal":"finish"})",
       R"({"email":"c@x"})", 200, 0, "edit/pass/updated", "c@x"},
      {"change is filed", R"({"status":"active"})", R"({"email":"c@x"})", 200, 120190023, "edit/examine/needExecute",
       ""},
      {"change of a dormant user is filed", R"({"status":"sleep"})", R"({"email":"c@x"})", 200, 120190023,
       "edit/examine/needExecute", ""},
      {"closing is written at once", R"({"status":"active"})", R"({"email":"c@x","status":"close"})", 200, 0, "//",
       "c@x"},
      {"rejected change: the next change is filed",
       R"({"status":"active","examineType":"edit","examineStatus":"nopass","examineFinal":"updated"})",
       R"({"email":"c@x"})", 200, 120190023, "edit/examine/needExecute", ""},
      {"approval fields of the request are not taken", R"({"status":"active"})",
       R"({"email":"c@x","status":"close","examineType":"add","examineFinal":"finish","examineObj":{"a":1}})", 200, 0,
       "//", "c@x"},
  };
  // Switches the approval workflow on for the project; the expectations of the table hold under
  // this setting.
  SetUserExpand(R"({"needExamine":true})");
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new id for each case, so that no approval state or cached copy carries over from the case
    // before.
    const std::string id = "u" + std::to_string(++n);
    Put(id, tc.stored);
    // The first call fills the cache and the second proves the copy is there. Without this the
    // check after the PATCH would pass even if nothing had been dropped.
    Kept(id);
    ASSERT_TRUE(Kept(id));
    auto r = Call("PATCH", "/core/user/" + id, tc.patch, admin_);
    // Holds for filed requests too: they leave the visible fields alone but write the approval
    // fields of the same row.
    EXPECT_FALSE(Kept(id)) << "a copy of the user outlived the write";
    EXPECT_EQ(r.status, tc.status) << r.body;
    if (tc.code == 0) {
      EXPECT_EQ(r.body, R"({"status":"OK"})");
    } else {
      json::object body = Doc(r.body);
      EXPECT_EQ(body.at("Code").to_number<int64_t>(), tc.code) << r.body;
      // A notice travels with HTTP status 200, while the body carries 400 as its own status; both
      // are part of what clients see.
      EXPECT_EQ(body.at("StatusCode").to_number<int64_t>(), 400) << r.body;
    }
    // A cancelled addition or an approved deletion removes the row, so there is nothing left to
    // compare and the count stands in for it.
    if (std::string(tc.approval) == "gone") {
      EXPECT_EQ(CountRows("user", {{"id", id}}), 0);
      continue;
    }
    EXPECT_EQ(Approval(id), tc.approval);
    EXPECT_EQ(Stored(id).Text("email"), tc.email);
  }
  // A filed change holds the request as received, dotted keys unmerged, password hashed.
  Put("f", R"({"status":"active"})");
  Call("PATCH", "/core/user/f", R"({"pageSetting.a":1,"password":"in-clear"})", admin_);
  const json::object snapshot = Doc(Stored("f").Text("examineObj"));
  // The key is still the dotted text at the top level, not an "a" inside a "pageSetting" object;
  // merging is left to the moment the change is applied.
  EXPECT_EQ(snapshot.at("pageSetting.a"), 1);
  EXPECT_TRUE(crypto::IsPasswordHash(snapshot.at("password").as_string())) << json::Marshal(snapshot);
  // Passing it applies it: the password is kept as the hash it already is.
  EXPECT_EQ(Call("PATCH", "/core/user/f", R"({"examineStatus":"pass"})", admin_).status, 200);
  // Hashing the snapshot's hash a second time would make this fail, because the clear password
  // would no longer match.
  EXPECT_TRUE(crypto::VerifyPassword(Stored("f").Text("password"), "in-clear"));

  // The application front answers a notice as an error.
  Put("app1", R"({"status":"active"})");
  // The same kind of change gets 200 with a notice in the body under /core/user; here the HTTP
  // status itself is 400.
  auto app = Call("PATCH", "/core/app/app1", R"({"email":"c@x"})", admin_);
  EXPECT_EQ(app.status, 400) << app.body;
  EXPECT_NE(app.body.find("120190023"), std::string::npos) << app.body;

  // A deletion is filed once.
  Put("d", R"({"status":"active"})");
  // Answers 200 although the user is not deleted: the request is filed, and the row stays with the
  // approval fields checked next.
  EXPECT_EQ(Call("DELETE", "/core/user/d", "", admin_).status, 200);
  EXPECT_EQ(Approval("d"), "delete/examine/needExecute");
  auto again = Call("DELETE", "/core/user/d", "", admin_);
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("120190022"), std::string::npos) << again.body;
}

// One waiting addition is kept through a series of refused attempts, and its approval state is
// read again after them. The administrator's pass at the end shows that the refusals came from the
// caller and not from the state of the record.
TEST_P(UpdateTest, OnlyAdministratorsDecide) {
  SetUserExpand(R"({"needExamine":true})");
  Put("clerk", R"({"status":"active"})");
  Put("new", R"({"examineType":"add","examineStatus":"examine","examineFinal":"needExecute"})");
  const std::string clerk = TokenOf("clerk");
  // The third patch decides nothing but claims the root flag; it is refused in the same way.
  for (const char* patch : {R"({"examineStatus":"pass"})", R"({"examineStatus":"nopass"})", R"({"isSuper":true})"}) {
    SCOPED_TRACE(patch);
    EXPECT_EQ(Call("PATCH", "/core/user/new", patch, clerk).status, 401);
  }
  // A 401 alone would not prove that nothing was written, so the row is checked as well.
  EXPECT_EQ(Approval("new"), "add/examine/needExecute");
  // Nor can an ordinary caller free the addition by writing the approval fields.
  Call("PATCH", "/core/user/new", R"({"examineFinal":"finish","examineStatus":"examine","examineType":"edit"})",
       clerk);
  // The answer to the PATCH above is not looked at; what counts is that the waiting addition is
  // unchanged, whatever was answered.
  EXPECT_EQ(Approval("new"), "add/examine/needExecute");
  // A token of another project is refused.
  const std::string foreign = auth_->GenerateToken({"project"}, "elsewhere", "admin").AuthorizationValue();
  auto r = Call("PATCH", "/core/user/new", R"({"examineStatus":"pass"})", foreign);
  EXPECT_EQ(r.status, 401) << r.body;
  EXPECT_NE(r.body.find("100010002"), std::string::npos) << r.body;
  EXPECT_EQ(Call("PATCH", "/core/user/new", R"({"examineStatus":"pass"})", admin_).status, 200);
  EXPECT_EQ(Approval("new"), "add/pass/updated");
}

// A document with both "password" and "password2" takes the path of Rules::ChangePassword. The
// test goes through its refusals, then one successful change, then the history, each stage
// building on the password that the one before has left.
TEST_P(UpdateTest, PasswordBranchWritesThePasswordAlone) {
  Put("u", R"({"status":"active","email":"e@x","isFirstLogin":true})");
  struct Case {
    const char* patch;
    int status;
    const char* code;
  };
  // Listed in the order in which the rules are checked. The first row breaks two of them, being
  // blank and different from its repetition, and must be reported as blank. The last has no
  // special code, so its message is searched for instead.
  const Case refused[] = {
      {R"({"password":"","password2":"x"})", 400, "120190005"},
      {R"({"password":"abcd","password2":"abce"})", 400, "120190014"},
      {R"({"password":"pw-u","password2":"pw-u"})", 400, "120190015"},
      {R"({"password":"abc","password2":"abc"})", 400, "密码长度小于4"},
  };
  for (const auto& tc : refused) {
    SCOPED_TRACE(tc.patch);
    auto r = Call("PATCH", "/core/user/u", tc.patch, admin_);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_NE(r.body.find(tc.code), std::string::npos) << r.body;
    // "abc" begins the passwords of the second and fourth rows, so an echo of either in an answer
    // would be found.
    EXPECT_EQ(r.body.find("abc"), std::string::npos) << "no message names a password: " << r.body;
  }
  // The email is sent along to show that this path ignores it; the stored address is compared
  // below.
  auto ok = Call("PATCH", "/core/user/u", R"({"password":"n3w-pass","password2":"n3w-pass","email":"other@x"})",
                 admin_);
  ASSERT_EQ(ok.status, 200) << ok.body;
  entity::Row u = Stored("u");
  EXPECT_TRUE(crypto::IsPasswordHash(u.Text("password")));
  EXPECT_TRUE(crypto::VerifyPassword(u.Text("password"), "n3w-pass"));
  EXPECT_EQ(u.Text("email"), "e@x") << "nothing else of the document is written";
  // The user was stored with the flag set, and the password change clears it.
  EXPECT_EQ(u.Get("isFirstLogin"), entity::Value(false));
  EXPECT_TRUE(u.IsNull("oldPwdList")) << "history only under noRepeatPwd";
  // The refused attempts before must not have been logged, so exactly one entry is expected.
  EXPECT_EQ(CountRows("log", {{"type", "密码修改"}}), 1);

  // With noRepeatPwd every earlier password is refused; the history never holds clear text.
  SetUserExpand(R"({"noRepeatPwd":true})");
  db::Record legacy;
  // Written through the client straight into the column, so the digest is stored as it stands and
  // acts as a password from before the hashes.
  legacy.row.Set("password", std::string("7c823c1ddd340d38026b9262b73043c4591dd1b0"));  // "123456"
  client_->UpdateByID(c_, project_, "user", std::string("u"), legacy);
  ASSERT_EQ(Call("PATCH", "/core/user/u", R"({"password":"second","password2":"second"})", admin_).status, 200);
  ASSERT_EQ(Call("PATCH", "/core/user/u", R"({"password":"third!","password2":"third!"})", admin_).status, 200);
  // The first two are found in the history and "third!" by the check against the current password,
  // yet the three get the same code.
  for (const char* reused : {"123456", "second", "third!"}) {
    SCOPED_TRACE(reused);
    const std::string patch = std::string(R"({"password":")") + reused + R"(","password2":")" + reused + "\"}";
    auto r = Call("PATCH", "/core/user/u", patch, admin_);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("120190015"), std::string::npos) << r.body;
  }
  const json::array history = json::Parse(Stored("u").Text("oldPwdList")).as_array();
  // Three passwords were in use since the setting was switched on, but the current one is not part
  // of the history: the digest joined with the first change, the hash of "second" with the next.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], "7c823c1ddd340d38026b9262b73043c4591dd1b0") << "a digest joins as it is";
  EXPECT_TRUE(crypto::IsPasswordHash(history[1].as_string())) << history[1];

  // "password" alone is written like any other field, in its stored form.
  ASSERT_EQ(Call("PATCH", "/core/user/u", R"({"password":"x1"})", admin_).status, 200);
  // Two characters would fail the minimum length of the password path, so the success shows that
  // this request did not take it.
  EXPECT_TRUE(crypto::VerifyPassword(Stored("u").Text("password"), "x1"));
}

// One PATCH mixes dotted keys, a null, a change of status and fields that a request may not set.
// Since they arrive together, the checks also show that they do not disturb one another or the
// email, which is not mentioned.
TEST_P(UpdateTest, DottedKeysNullsAndTheChangeLog) {
  Put("u", R"({"status":"sleep","email":"e@x","remark":"r","tableSizeSetting":{"a":1,"b":2},"pageSetting":{"x":1},"sleepTimeouttime":"2024-01-02T00:00:00Z"})");
  auto r = Call("PATCH", "/core/user/u",
                R"({"tableSizeSetting.b":3,"pageSetting.y":2,"remark":null,"status":"active","id":"other","createTime":"2020-01-01 00:00:00"})",
                admin_);
  ASSERT_EQ(r.status, 200) << r.body;
  const json::object u = entity::UserSchemaNoStruct().FromEntity(Stored("u"));
  // The dotted key is merged into the stored object: "b" changes from 2 to 3 and "a" stays.
  EXPECT_EQ(json::Marshal(u.at("tableSizeSetting")), R"({"a":1,"b":3})");
  // Here the dotted key does not merge: the stored {"x":1} gives way to an object with the new key
  // alone.
  EXPECT_EQ(json::Marshal(u.at("pageSetting")), R"({"y":2})");
  EXPECT_FALSE(u.contains("remark"));
  // Leaving "sleep" for "active" clears the end of the sleep, although the request does not name
  // that field.
  EXPECT_TRUE(Stored("u").IsNull("sleepTimeouttime"));
  EXPECT_EQ(u.at("email"), "e@x");
  // The "id" in the body must not rename the user or create another; the path decides who is
  // written.
  EXPECT_EQ(CountRows("user", {{"id", "other"}}), 0);
  // The change log's old content is the user from before the write.
  db::QueryOption q;
  q.filter = json::object{{"type", "用户修改"}};
  db::Holder logs{{}, &entity::LogSchema().Table()};
  client_->FindFilter(c_, project_, "log", std::move(q), &logs);
  // One PATCH leaves one entry, however many fields it changes.
  ASSERT_EQ(logs.rows.size(), 1u);
  const json::object entry = entity::LogSchema().FromEntity(logs.rows[0]);
  EXPECT_EQ(entry.at("oldData").at("status"), "sleep") << json::Marshal(entry);
  EXPECT_EQ(entry.at("data").at("status"), "active");
  // The entry holds whole user documents, so it is searched for the clear password and, next, for
  // the mark of a hash.
  EXPECT_EQ(json::Marshal(entry).find("pw-u"), std::string::npos);
  EXPECT_EQ(json::Marshal(entry).find("argon2"), std::string::npos);

  // The built-in "defaultApp" refuses changes even from the administrator; PUT is checked the same
  // way in the next test.
  EXPECT_EQ(Call("PATCH", "/core/user/defaultApp", R"({"email":"x"})", admin_).status, 400);
}

// The user is first linked to three records of a department-type table and then replaced by a
// document naming one of them. This covers both sides of a link, the "user_dept" rows and the
// "users" list in the record, and the fields that a replacement must carry over.
TEST_P(UpdateTest, ReplacementKeepsTheStoredPasswordAndRebuildsLinks) {
  // Describes the table to the service; the real table with its records is created separately
  // below.
  Save(entity::TableSchema(), R"({"id":"deptT","title":"班组","function":["dataAuth"]})");
  entity::TableDesc t;
  t.name = "deptT";
  t.columns = {{.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true},
               {.name = "users", .type = entity::ColumnType::kText}};
  client_->CreateTable(c_, project_, "deptT", t);
  std::vector<db::Record> recs(3);
  for (int i = 0; i < 3; ++i) {
    recs[i].row.Set("id", "t" + std::to_string(i + 1));
    // The lists name the user before any link exists, so the PATCH has nothing to add, and a
    // doubled "u" would show up in the final comparison.
    recs[i].row.Set("users", std::string(R"(["u","other"])"));
  }
  client_->Create(c_, project_, "deptT", &recs);
  // Reads the list from the table itself; a missing record gives an empty string, which matches
  // none of the expected lists.
  const auto members = [&](const std::string& rid) {
    db::QueryOption q;
    q.filter = json::object{{"id", rid}};
    db::Holder h;
    client_->FindFilter(c_, project_, "deptT", std::move(q), &h);
    return h.rows.empty() ? std::string() : h.rows[0].Text("users");
  };

  // The history and the deadline are set here so that the replacement, which mentions neither, can
  // be seen to keep them.
  Put("u", R"({"status":"active","email":"e@x","oldPwdList":["$argon2id$old"],"pwdTimeouttime":"2030-01-02T00:00:00Z"})");
  ASSERT_EQ(Call("PATCH", "/core/user/u", R"({"deptT":["t1","t2","t3"]})", admin_).status, 200);
  EXPECT_EQ(CountRows("user_dept", {{"userId", "u"}}), 3);

  // Names t3 alone, so the links to t1 and t2 must go, along with the user's place in their lists.
  auto r = Call("PUT", "/core/user/u", R"({"name":"n-u","phone":"1","deptT":["t3"],"roles":[]})", admin_);
  ASSERT_EQ(r.status, 200) << r.body;
  entity::Row u = Stored("u");
  EXPECT_TRUE(crypto::VerifyPassword(u.Text("password"), "pw-u")) << "a document without a password keeps it";
  EXPECT_EQ(u.Text("oldPwdList"), R"(["$argon2id$old"])");
  EXPECT_FALSE(u.IsNull("pwdTimeouttime"));
  // Unlike the password fields, an ordinary field missing from the document is emptied, which
  // separates PUT from PATCH.
  EXPECT_EQ(u.Text("email"), "") << "the row is written whole";
  EXPECT_EQ(u.Get("isSuper"), entity::Value(false)) << "the root user's replacement stores the flag it carries";
  EXPECT_EQ(CountRows("user_dept", {{"userId", "u"}}), 1);
  EXPECT_EQ(members("t1"), R"(["other"])");
  EXPECT_EQ(members("t2"), R"(["other"])");
  // The remaining record keeps its list in the old order and without a second "u".
  EXPECT_EQ(members("t3"), R"(["u","other"])");

  // A password with its repetition is changed and stays through the full write.
  ASSERT_EQ(Call("PUT", "/core/user/u", R"({"name":"n-u","password":"brand-new","password2":"brand-new"})", admin_)
                .status,
            200);
  // The password is written first and the whole row after it, so a full write that used the row as
  // read at the start would bring "pw-u" back.
  EXPECT_TRUE(crypto::VerifyPassword(Stored("u").Text("password"), "brand-new"));
  EXPECT_EQ(CountRows("log", {{"type", "密码修改"}}), 1);
  EXPECT_EQ(Call("PUT", "/core/user/defaultApp", R"({"name":"x"})", admin_).status, 400);
}

// A project whose "user_dept" is dropped or whose "user" lacks a column: PATCH and PUT
// repair it once and then write.
class UpdateRepairTest : public UpdateTest {};

// Damages the project twice for each method and expects the very request that meets the damage to
// succeed, with no failure shown to the client.
TEST_P(UpdateRepairTest, ChangesRepairTheProjectAndRetryOnce) {
  Save(entity::DeptSchema(), R"({"id":"d1","name":"一车间"})");
  for (const char* method : {"PATCH", "PUT"}) {
    SCOPED_TRACE(method);
    const std::string id = std::string("r-") + method;
    Put(id, "{}");
    const std::string path = "/core/user/" + id;
    // Repeats the name that Put stored, since a replacement writes the row whole; the trailing
    // comma lets further fields follow.
    const std::string name = R"("name":"n-)" + id + R"(",)";

    // The links cannot be written without this table, so the request has to restore it before it
    // can finish.
    client_->DropTable(project_, "user_dept");
    auto r = Call(method, path, "{" + name + R"("department":[{"id":"d1"}]})", admin_);
    ASSERT_EQ(r.status, 200) << r.body;
    // Exactly one row: the second attempt must not add the link again.
    EXPECT_EQ(CountRows("user_dept", {{"userId", id}}), 1);

    // Now a column of the user's own table is missing, and the request sets that very field, so
    // success depends on the column being back.
    client_->DropColumn(project_, "user", "remark");
    r = Call(method, path, "{" + name + R"("remark":"mended","department":[{"id":"d1"}]})", admin_);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Stored(id).Text("remark"), "mended");
    // The second request names the same department, and the count stays at one because links are
    // rebuilt and not appended.
    EXPECT_EQ(CountRows("user_dept", {{"userId", id}}), 1);
  }
}

// The tests of UpdateTest are not inherited by a derived fixture, so this suite runs the repair
// test alone and needs its own list of engines.
INSTANTIATE_TEST_SUITE_P(Engines, UpdateRepairTest,
                         ::testing::Values(db::testing::EngineKind::kPostgres, db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

// Runs the tests of UpdateTest once per engine; the parameter reaches the fixture, and EngineName
// puts the engine into the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, UpdateTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace user

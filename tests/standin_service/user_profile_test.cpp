// The stand-in service's profile changes: renaming and setting the avatar address with
// PATCH /api/users, uploading an avatar picture and fetching it back.
#include <gtest/gtest.h>

#include "standin_service/service_process.hpp"

namespace velquor::testing {
namespace {

using nlohmann::json;

// The first bytes of a PNG file; the service checks no further.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\0');
// The length is given because the bytes contain a zero, at which a plain C string would end. Ten
// is six escaped bytes plus the four letters JFIF.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10) + std::string(32, '\x01');

// Signs the default number in before each test and builds the JSON and multipart requests. The
// tests can leave the login out or replace it, to see the refusals as well.
class UserProfileTest : public StandinServiceSuite {
 protected:
  // Used both in the bodies and in the Content-Type header, which have to agree. It must not occur
  // in the uploaded bytes, or the part would end there.
  static constexpr const char* kBoundary = "velquor-boundary-7f3a";

  void SetUp() override {
    // The reset comes first, so that the token belongs to the state the test then works on.
    StandinServiceSuite::SetUp();
    bearer = service_->bearer_header();
  }

  StandinService::Response patch(const std::string& body, const std::string& auth) {
    std::vector<std::string> headers = {"Content-Type: application/json"};
    // An empty auth leaves the header out altogether, which is a different case from a token the
    // service does not know.
    if (!auth.empty()) headers.push_back(auth);
    return service_->request("PATCH", "/api/users", body, headers);
  }
  json user() { return json::parse(service_->request("GET", "/api/users", "", {bearer}).body); }

  // A multipart body with one file part named `field`.
  static std::string form(const std::string& field, const std::string& bytes, const std::string& type = "image/png") {
    // The file name marks the part as a file; it stays avatar.png whatever the type. The bytes may
    // contain zeros, since both this string and request() go by size.
    return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field +
           "\"; filename=\"avatar.png\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n--" + kBoundary +
           "--\r\n";
  }
  StandinService::Response upload(const std::string& body, const std::string& auth,
                                  const std::string& content_type = std::string("multipart/form-data; boundary=") +
                                                                    kBoundary) {
    std::vector<std::string> headers = {"Content-Type: " + content_type};
    if (!auth.empty()) headers.push_back(auth);
    return service_->request("POST", "/api/upload/image", body, headers);
  }
  static json error_of(const StandinService::Response& r) { return json::parse(r.body)["error"]; }

  std::string bearer;
};

TEST_F(UserProfileTest, ARenameIsTrimmedStoredAndRefusedWhenEmptyOrTooLong) {
  EXPECT_EQ(patch(R"({"username":"小明"})", "").status, 401);
  EXPECT_EQ(patch(R"({"username":"小明"})", "Authorization: Bearer made-up").status, 401);

  struct Case {
    std::string body;
    std::string field;  // empty: no field is named
  };
  std::string long_name;
  // 31 characters, one more than the limit, at three bytes each in UTF-8: 93 bytes.
  for (int i = 0; i < 31; ++i) long_name += "名";
  // A field is named only when the value of a single known field is at fault. Two fields at once,
  // an unknown key, a body that is no object and broken JSON name none.
  const Case refused[] = {
      {R"({"username":""})", "username"},
      {R"({"username":"   "})", "username"},
      {json{{"username", long_name}}.dump(), "username"},
      {R"({"username":42})", "username"},
      {R"({"username":"a","avatar_url":"https://x.test/a.png"})", ""},
      {R"({"nickname":"a"})", ""},
      {R"(["username"])", ""},
      {R"({"username":)", ""},
      {R"({"avatar_url":"http://x.test/a.png"})", "avatar_url"},
      {R"({"avatar_url":"https://user:pw@x.test/a.png"})", "avatar_url"},
      {json{{"avatar_url", "javascript:alert(1)"}}.dump(), "avatar_url"},
  };
  for (const auto& c : refused) {
    auto r = patch(c.body, bearer);
    EXPECT_EQ(r.status, 400) << c.body;
    // Another answer may have no JSON body, as with a 204, and parsing it would throw and end the
    // test before the remaining cases.
    if (r.status != 400) continue;
    const json error = error_of(r);
    EXPECT_TRUE(error["message"].is_string()) << c.body;
    if (c.field.empty())
      EXPECT_FALSE(error.contains("field")) << c.body;
    else
      EXPECT_EQ(error["field"], c.field) << c.body;
  }
  // Read after all the refusals and compared below, to show that the accepted name really is a
  // change.
  const std::string before = user()["username"];

  // Thirty characters are counted as characters, not bytes.
  std::string thirty = long_name.substr(3);
  // Dropping three bytes took off one character, which leaves 30. With the blanks around it the
  // name sent has 33, so it has to be trimmed before it is counted.
  EXPECT_EQ(patch(json{{"username", "  " + thirty + " "}}.dump(), bearer).status, 204);
  EXPECT_EQ(user()["username"], thirty);
  EXPECT_NE(before, thirty);

  auto empty = patch(R"({"username":""})", bearer);
  EXPECT_EQ(error_of(empty)["message"], "用户名不能为空");
  EXPECT_EQ(user()["username"], thirty);  // a refused change leaves the name
}

TEST_F(UserProfileTest, AnUploadedPictureIsServedBackAndBecomesTheAvatar) {
  auto png = upload(form("avatar", kPng), bearer);
  ASSERT_EQ(png.status, 200) << png.body;
  const std::string address = json::parse(png.body)["avatar_url"];
  ASSERT_TRUE(address.starts_with(service_->origin() + "/files/avatars/")) << address;
  EXPECT_TRUE(address.ends_with(".png")) << address;
  // The address is absolute, so request() uses it unchanged; no login is sent with it.
  auto served = service_->request("GET", address);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, kPng);

  auto jpeg = upload(form("avatar", kJpeg, "image/jpeg"), bearer);
  ASSERT_EQ(jpeg.status, 200) << jpeg.body;
  // The form's file name still ends in .png, so the .jpg ending cannot come from there.
  EXPECT_TRUE(json::parse(jpeg.body)["avatar_url"].get<std::string>().ends_with(".jpg"));

  // Sets the first picture although a JPEG was uploaded since; the earlier address stays valid. It
  // also meets the https rule that the rename test checks.
  EXPECT_EQ(patch(json{{"avatar_url", address}}.dump(), bearer).status, 204);
  EXPECT_EQ(user()["avatar_url"], address);

  // A reset forgets the pictures.
  service_->reset();
  EXPECT_EQ(service_->request("GET", address).status, 404);
  EXPECT_EQ(service_->request("GET", "/files/avatars/nothing.png").status, 404);
}

TEST_F(UserProfileTest, AnUploadIsRefusedWithoutALoginAPictureOrWithinTheSizeLimit) {
  EXPECT_EQ(upload(form("avatar", kPng), "").status, 401);

  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    const char* code;
  };
  const std::string multipart = std::string("multipart/form-data; boundary=") + kBoundary;
  // The text field has the right name but no file name, so it is no file part. The limit applies
  // to the picture and not the whole body: kPng has 80 bytes, so the oversized file is 80 over,
  // while the last check fills up to exactly 5242880 and passes although the form around it adds
  // more.
  const Case refused[] = {
      {"not a form", kPng, "image/png", "INVALID_REQUEST"},
      {"no avatar part", form("picture", kPng), multipart, "INVALID_REQUEST"},
      {"a text field",
       std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"avatar\"\r\n\r\nhello\r\n--" +
           kBoundary + "--\r\n",
       multipart, "INVALID_REQUEST"},
      {"not a picture", form("avatar", "GIF89a and more"), multipart, "INVALID_IMAGE"},
      {"an empty file", form("avatar", ""), multipart, "INVALID_IMAGE"},
      {"over five MiB", form("avatar", kPng + std::string(5 * 1024 * 1024, 'x')), multipart, "FILE_TOO_LARGE"},
      {"a broken form", std::string("--") + kBoundary + "\r\nnonsense", multipart, "INVALID_REQUEST"},
  };
  for (const auto& c : refused) {
    auto r = upload(c.body, bearer, c.content_type);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    // Only a refusal is sure to carry an error object to read the code from; the remaining cases
    // still run.
    if (r.status != 400) continue;
    EXPECT_EQ(error_of(r)["code"], c.code) << c.name;
  }
  // Exactly five MiB is within the limit.
  EXPECT_EQ(upload(form("avatar", kPng + std::string(5 * 1024 * 1024 - kPng.size(), 'x')), bearer).status, 200);
}

}  // namespace
}  // namespace velquor::testing

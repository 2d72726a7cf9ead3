// The line formats of the engine protocol: what goes out byte for byte, and how each
// incoming line is read and classified.
#include <gtest/gtest.h>

#include "morvanta/jsonrpc.hpp"

namespace velquor::morvanta {
namespace {

// Checks the text layer of the protocol without any process. kind_of flattens a parsed line into
// one short text, with "-" for absent params, so that a table can compare message types, parse
// errors and shape errors alike. The outgoing builders are compared with literal lines. The two
// scanners are fed the same kind of lines in small pieces and must find the id, or the method,
// conversation and turn, without a full parse. The last test covers the cutting of text for logs.
std::string kind_of(const std::expected<IncomingMessage, std::string>& m) {
  if (!m) return "error: " + m.error();
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The branches are independent, and one of them returns for each type handled here. A new
        // message type needs its own branch, or the lambda would reach its end without returning a
        // value.
        if constexpr (std::is_same_v<T, ResponseMessage>)
          return "response " + std::to_string(v.id) + " " + v.result.dump();
        if constexpr (std::is_same_v<T, ErrorResponseMessage>)
          return "error-response " + std::to_string(v.id) + " " + v.message;
        if constexpr (std::is_same_v<T, RequestMessage>)
          return "request " + std::to_string(v.id) + " " + v.method + " " + (v.params ? v.params->dump() : "-");
        if constexpr (std::is_same_v<T, NotificationMessage>)
          return "notification " + v.method + " " + (v.params ? v.params->dump() : "-");
      },
      *m);
}

TEST(JsonRpcTest, IncomingLinesAreClassifiedByTheirMembers) {
  struct Case {
    const char* line;
    const char* expected;  // prefix of kind_of
  };
  // A non-null result wins over an error, but a null result gives way to one, whatever their
  // order. The array form is positional: id, method, result, error, params, so three elements are
  // too few. A null id or null params count as absent. An id must be an unsigned integer, so "5",
  // 5.0 and -1 are refused, as are repeated members and trailing text.
  const Case cases[] = {
      {R"({"id":1,"result":{"a":1}})", "response 1 {\"a\":1}"},
      {R"({"id":2,"result":{"ok":true},"error":{"message":"x"}})", "response 2"},
      {R"({"id":3,"result":null})", "response 3 null"},  // a null result completes its call
      {R"({"id":3,"result":null,"error":{"message":"refused"}})", "error-response 3 refused"},
      {R"({"id":3,"error":{"message":"refused"},"result":null})", "error-response 3 refused"},
      {R"([3,null,null,{"message":"refused"},null])", "error-response 3 refused"},
      {R"({"id":4,"error":{"message":"boom","code":-1,"data":{}}})", "error-response 4 boom"},
      {R"({"id":5,"method":"execCommandApproval","params":{"x":1},"jsonrpc":"2.0"})",
       "request 5 execCommandApproval {\"x\":1}"},
      {R"({"id":6,"method":"m","params":null})", "request 6 m -"},
      {R"({"method":"morvanta/event/x","result":5})", "notification morvanta/event/x -"},
      {R"({"id":null,"method":"n"})", "notification n -"},
      {R"([7,null,{"v":1},null,null])", "response 7 {\"v\":1}"},
      {R"([null,"n",null,null,{"p":1}])", "notification n {\"p\":1}"},
      {R"({"id":"5","result":1})", "error: JSON parse error:"},
      {R"({"id":5.0,"result":1})", "error: JSON parse error:"},
      {R"({"id":-1,"result":1})", "error: JSON parse error:"},
      {R"({"id":1,"error":{"code":1}})", "error: JSON parse error:"},
      {R"({"id":1,"result":1} {"id":2,"result":2})", "error: JSON parse error:"},
      {R"({"id":1,"id":2,"result":1})", "error: JSON parse error:"},
      {R"([1,2,3])", "error: JSON parse error:"},
      {R"("text")", "error: JSON parse error:"},
      {R"({"id":8})", "error: Unrecognized JSON-RPC message shape"},
      {R"({"params":{}})", "error: Unrecognized JSON-RPC message shape"},
  };
  for (const auto& c : cases) {
    const std::string got = kind_of(parse_incoming_line(c.line));
    // Comparing only the start keeps the parser's own wording out of the table; the JSON error
    // rows pin just the fixed beginning.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.line << "\n got: " << got;
  }
}

TEST(JsonRpcTest, OutgoingLinesKeepTheirDeclaredOrderAndSortedParams) {
  // Without params the member is left out, not written as null.
  EXPECT_EQ(*request_line(1, "getUserAgent", std::nullopt), R"({"id":1,"method":"getUserAgent"})");
  // The params are given as path, overrides and come out sorted by key. A null inside them is
  // kept.
  EXPECT_EQ(*request_line(2, "resumeConversation", Json{{"path", "/r"}, {"overrides", nullptr}}),
            R"({"id":2,"method":"resumeConversation","params":{"overrides":null,"path":"/r"}})");
  EXPECT_EQ(*response_line(9, Json{{"answers", {{"q2", "b"}, {"q1", "a"}}}}),
            R"({"id":9,"result":{"answers":{"q1":"a","q2":"b"}}})");
  // The id comes before the error, though sorting by key would put it after: the outer members
  // keep a fixed order.
  EXPECT_EQ(*error_response_line(4, -32601, "Unsupported request: x"),
            R"({"id":4,"error":{"code":-32601,"message":"Unsupported request: x"}})");
  // The byte 0xff cannot occur in UTF-8, so no line is produced.
  EXPECT_FALSE(request_line(1, "bad\xff", std::nullopt).has_value());
}

TEST(JsonRpcTest, TheShapeOfALineNamesTheCallItAnswers) {
  const std::string big(100, 'x');
  struct Case {
    std::string line;
    // Empty means that the line names no call.
    std::optional<std::uint64_t> reply_to;
  };
  // The scanner is more lenient than the parser about what is inside: a repeated member in the
  // result, or an error without a message, still names its call. It is strict about the id itself,
  // which must be a single unsigned integer at the top level that fits 64 bits;
  // 99999999999999999999 exceeds 18446744073709551615. A method member makes the line no reply,
  // and a null error alone is not enough.
  const Case cases[] = {
      {R"({"id":12,"result":")" + big + R"("})", 12},
      {R"({"result":{"items":[")" + big + R"(",{"id":3}]},"id":7})", 7},  // nested ids do not count
      {R"({ "id" : 9 , "error" : {"message":")" + big + R"("}})", 9},
      {R"({"id":4,"result":null,"error":{"message":"x"}})", 4},
      {R"([5,null,")" + big + R"(",null,null])", 5},
      {R"({"id":6,"method":"execCommandApproval","params":")" + big + R"("})", std::nullopt},
      {R"({"method":"morvanta/event/x","params":{"id":1,"result":")" + big + R"("}})", std::nullopt},
      {R"({"id":8,"result":null})", 8},
      {R"({"id":10,"result":{"a":1,"a":2}})", 10},
      {R"({"id":11,"error":{"code":1}})", 11},
      {R"({"id":5,"result":1,"id":6})", std::nullopt},  // two ids name no call for certain
      {R"({"id":8,"error":null})", std::nullopt},
      {R"({"id":1.5,"result":")" + big + R"("})", std::nullopt},
      {R"({"id":"3","result":")" + big + R"("})", std::nullopt},
      {R"({"id":99999999999999999999,"result":1})", std::nullopt},
      {R"({"note":""id":2,","result":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    // Fed in small pieces, as the reader gets them.
    LineShapeScanner scanner;
    // Seven bytes split names and numbers. The first line breaks into {"id":1 and 2,"resu, so the
    // scanner must carry the digit over to read 12 and not 1.
    for (std::size_t at = 0; at < c.line.size(); at += 7) scanner.feed(std::string_view(c.line).substr(at, 7));
    EXPECT_EQ(scanner.reply_id(), c.reply_to);
  }
}

TEST(JsonRpcTest, TheShapeOfANotificationNamesItsConversationAndTurn) {
  const std::string big(100, 'x');
  using Shape = NotificationShapeScanner::Shape;
  struct Case {
    std::string line;
    // Empty means that the line is no notification. A notification whose ids are absent or
    // unusable still has a shape, with empty texts in their place.
    std::optional<Shape> shape;
  };
  // Only the ids directly inside params count, not those within msg. An escaped id and one of 600
  // characters are reported as empty while the other members are still found, so one unusable id
  // does not spoil the rest.
  const Case cases[] = {
      {R"({"method":"morvanta/event/task_complete","params":{"conversationId":"c1","id":"t1","msg":{"type":"task_complete","last_agent_message":")" +
           big + R"("}}})",
       Shape{"morvanta/event/task_complete", "c1", "t1"}},
      // Members in any order, nested look-alikes and arrays passed over, numbers and literals too.
      {R"( { "params" : { "msg" : {"conversationId":"inner","id":"x","n":[1,{"id":"y"},[]],"ok":true,"v":null,"f":-1.5e3}, "id" : "t2", "conversationId" : "c2" } , "method" : "morvanta/event/agent_message" } )",
       Shape{"morvanta/event/agent_message", "c2", "t2"}},
      {R"({"method":"morvanta/event/x","params":{"msg":")" + big + R"("}})", Shape{"morvanta/event/x", "", ""}},
      // A reply or a request is no notification; nor is a line that is not an object.
      {R"({"id":3,"method":"execCommandApproval","params":{"conversationId":"c"}})", std::nullopt},
      {R"(["morvanta/event/x"])", std::nullopt},
      {R"({"params":{"conversationId":"c"}})", std::nullopt},
      // A text with an escape is not taken for what it might mean.
      {R"({"method":"morvanta/event/x","params":{"conversationId":"c\"1","id":"t"}})",
       Shape{"morvanta/event/x", "", "t"}},
      {R"({"method":"morvanta/event/x","params":{"conversationId":")" + std::string(600, 'c') + R"(","id":"t"}})",
       Shape{"morvanta/event/x", "", "t"}},
      {R"({"method":"morvanta/event/x" "params":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 80));
    NotificationShapeScanner scanner;
    // Five bytes cut the word method itself in two, as {"met and hod":, so names have to be put
    // together across pieces.
    for (std::size_t at = 0; at < c.line.size(); at += 5) scanner.feed(std::string_view(c.line).substr(at, 5));
    const auto shape = scanner.shape();
    // Stops the test on a disagreement, so that after the next line both sides are known to hold a
    // shape.
    ASSERT_EQ(shape.has_value(), c.shape.has_value());
    if (!shape) continue;
    EXPECT_EQ(shape->method, c.shape->method);
    EXPECT_EQ(shape->conversation_id, c.shape->conversation_id);
    EXPECT_EQ(shape->turn_id, c.shape->turn_id);
  }
}

TEST(JsonRpcTest, LogExcerptsEndOnACharacterBoundary) {
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "\xE4\xBD\xA0";  // 300 bytes of three-byte characters
  // The limit is 200 bytes. 66 characters of three bytes make 198, and a 67th would need 201, so
  // the cut falls back to 198.
  EXPECT_EQ(log_excerpt(chinese).size(), 198u);
  EXPECT_EQ(log_excerpt(std::string(200, 'a')).size(), 200u);
  // One byte over the limit is cut to exactly 200; no mark for the omission is added.
  EXPECT_EQ(log_excerpt(std::string(201, 'a')).size(), 200u);
}

}  // namespace
}  // namespace velquor::morvanta

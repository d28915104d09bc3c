/*
 * Builds the request bodies of the alarm stream and parameter services at fixed offsets, and
 * decides the piece size of outgoing messages. It also reads HTTP-API alarm answers and decides
 * whether a stream's end uses up an attempt.
 */
#include "service/AlarmRules.h"

#include <json/value.h>
#include <json/writer.h>

#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "HttpAPI/Net/src/io/json_text.h"

namespace wj {
namespace alarm {

std::vector<uint8_t> stream_request(uint32_t session_id)
{
    std::vector<uint8_t> body(12, 0);
    body[4] = 5;
    wjmsg::put_u32(&body[8], session_id);
    return body;
}

std::vector<uint8_t> param_request(uint32_t session_id)
{
    std::vector<uint8_t> body(264, 0);
    wjmsg::put_u32(&body[0], 264);
    wjmsg::put_u32(&body[4], session_id);
    return body;
}

std::size_t piece_size(bool through_local_p2p, std::size_t total)
{
    // Example: 102401 bytes through local P2P gives 1024, while exactly 102400 gives 0.
    return through_local_p2p && total > kLongMessage ? kPiece : 0;
}

bool read_answer(const std::string& answer, uint32_t& kind, std::string& text)
{
    kind = 0;
    text.clear();
    Json::Value v;
    if (answer.empty() || !wj::json_parse(answer, v) || !v.isObject())
        return false;
    const Json::Value& data = v["data"];
    if (data.isNull())
        return false;
    if (data.empty() || !data.isObject())
        return true;
    // FaceInfo takes precedence over SnapedObjInfo. Non-object or empty data gives true with kind
    // 0.
    if (!data["FaceInfo"].isNull())
        kind = kFace;
    else if (!data["SnapedObjInfo"].isNull())
        kind = kSnapped;
    if (kind)
        text = Json::writeString(Json::StreamWriterBuilder(), data);
    return true;
}

bool counts_against_budget(bool receive_failed, bool whole, recv_fail why)
{
    return receive_failed && (whole || why != recv_fail::timed_out);
}

}  // namespace alarm
}  // namespace wj

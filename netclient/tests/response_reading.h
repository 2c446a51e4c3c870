// Reads a whole response the way the client does, in pieces of a given size.
#pragma once

#include "netclient/http/response.h"

namespace vx {

struct response_reading {
    response_reading(std::string_view text, size_t piece_size) {
        for (size_t start = 0; start < text.size(); start += piece_size) {
            std::string_view piece = text.substr(start, piece_size);
            if (!head && (head = reader.feed(piece)))
                framing = http_body_framing{*head};
            for (std::string_view part; head && !(part = framing.peek(piece)).empty();) {
                body += part;
                framing.advance(part.size());
                piece.remove_prefix(part.size());
            }
        }
    }

    http_head_reader reader;
    http_body_framing framing;
    std::optional<http_head> head;
    std::string body;
};

} // namespace vx

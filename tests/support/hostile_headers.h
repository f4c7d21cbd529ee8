#pragma once

// Audio headers whose chunks claim far more than the bytes hold. Read from
// a pipe whose length was pretended to be huge, the first made the header
// parser allocate without bound and the second spin without end.

#include <string>

namespace quorvel {

inline const std::string kHostileHeaders[] = {
    std::string("RIFFD\x03\x00\x00WAVELIST\x10\x00\xbe", 19),
    std::string("FORM\x00\x00\x02\xe6"
                "AIFFCOMT\xff\xff\xff\xf7\xffT\x97"
                "a\x14\xe1\xa2\xb8\x00\x01\xe7Ov\x8c\x00W\x00\x00"
                "A",
                39),
};

}  // namespace quorvel

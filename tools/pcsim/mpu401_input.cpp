// The file of bytes for the MPU-401's MIDI IN (--mpu401-input): lines of a
// time and bytes, or the lines of a song's trace.
#include <ctype.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "tools/pcsim/machine.h"

namespace {

// Digits only: no sign, point or exponent. With at most 15 of them the value neither overflows
// strtoull nor loses precision as a double.
bool is_decimal(const std::string& field) {
    if (field.empty() || field.size() > 15) return false;
    for (char c : field)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool is_byte(const std::string& field) {
    return field.size() == 2 && isxdigit(static_cast<unsigned char>(field[0])) &&
           isxdigit(static_cast<unsigned char>(field[1]));
}

// One line's fields as its time and bytes; the reason when they are neither form.
std::string parse_fields(const std::vector<std::string>& fields, double* us, std::vector<uint8_t>* bytes) {
    size_t first_byte = 1;
    // "1 333 90" is pass 1, time 333, byte 90h, while "333 90 3C" is time 333 with two bytes,
    // since its second field has only two digits.
    if (fields.size() == 3 && fields[1].size() > 2) {
        if (!is_decimal(fields[0])) return "'" + fields[0] + "' is not a pass number";
        first_byte = 2;
    }
    const std::string& time = fields[first_byte - 1];
    if (!is_decimal(time)) return "'" + time + "' is not a time in microseconds";
    if (fields.size() <= first_byte) return "no bytes after the time";
    *us = double(strtoull(time.c_str(), nullptr, 10));
    // Bytes before a bad field are already appended when this fails, so the caller passes a
    // scratch vector and drops it on an error.
    for (size_t i = first_byte; i < fields.size(); i++) {
        if (!is_byte(fields[i])) return "'" + fields[i] + "' is not a byte of two hex digits";
        bytes->push_back(uint8_t(strtoul(fields[i].c_str(), nullptr, 16)));
    }
    return "";
}

}  // namespace

// Appends to `bytes` without clearing it; after a failure, the bytes of the good lines before the
// bad one remain there.
bool read_mpu401_input(const std::string& path, std::vector<SentByte>* bytes, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string text;
    double last_us = 0;
    // Skipped lines count too, so the number in a message is the line's position in the file.
    for (int number = 1; std::getline(in, text); number++) {
        std::istringstream line(text);
        std::vector<std::string> fields;
        for (std::string field; line >> field;) fields.push_back(field);
        if (fields.empty() || fields[0][0] == '#') continue;
        double us = 0;
        std::vector<uint8_t> line_bytes;
        std::string why = parse_fields(fields, &us, &line_bytes);
        // Equal times are allowed. A line in neither form keeps its first reason.
        if (why.empty() && us < last_us) why = "its time is before the line above's";
        if (!why.empty()) {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        last_us = us;
        // All bytes of a line get its time; the card spaces them a frame apart. Three bytes at
        // 1000 arrive at 1320, 1640 and 1960 if the input line is free.
        for (uint8_t b : line_bytes) bytes->push_back({us, b});
    }
    return true;
}

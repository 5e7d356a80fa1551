// INT 21h: the DOS services a .COM program uses, on a host folder as drive C:.
#include <ctype.h>
#include <dirent.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "tools/pcsim/pc.h"

namespace {

// Serves the program's DOS calls from a host folder, the typed keys and a list of memory blocks.
// dos_service picks a handler by AH; most handlers read the registers, then either clear carry or
// return one of these DOS error codes through Service::error. Open files, memory blocks, running
// searches and the second half of an extended key are kept in Pc between calls. dos_reset must run
// before the first call, and dos_close_all releases the host files at the end. Console output goes
// to a record, an optional host stream and the screen; input comes from the BIOS key buffer.
enum DosError : uint16_t {
    invalid_function = 1,
    file_not_found = 2,
    path_not_found = 3,
    too_many_files = 4,
    access_denied = 5,
    invalid_handle = 6,
    no_memory = 8,
    invalid_block = 9,
    no_more_files = 0x12,
    seek_error = 0x19,
};
// Handles 0 to 4 are the standard ones of DOS and have no entry in pc.files; entry i is handle i +
// 5.
constexpr int first_file_handle = 5;

// Stops after max characters, so a name without its closing zero cannot run on through memory.
std::string read_asciz(Pc& pc, uint32_t at, size_t max = 128) {
    std::string s;
    for (uint8_t c; s.size() < max && (c = peek8(pc, at + uint32_t(s.size()))) != 0;) s += char(c);
    return s;
}

uint32_t ds_dx(Pc& pc) { return linear(reg(pc, UC_X86_REG_DS), reg(pc, UC_X86_REG_DX)); }

void console_put(Pc& pc, uint8_t c) {
    pc.r->console += char(c);
    if (pc.opt.console) fputc(c, pc.opt.console);
    console_to_screen(pc, c);
}

// The character of the next typed key, consumed; -1 when none has been typed
// yet. A key without a character gives 0, and its scan code at the next read.
int take_key(Pc& pc) {
    // The second half of an extended key comes before anything in the buffer, or the program would
    // take another key for its scan code.
    if (pc.dos_pending_scan >= 0) {
        int scan = pc.dos_pending_scan;
        pc.dos_pending_scan = -1;
        return scan;
    }
    // This hands keys that are due to the keyboard controller. They reach the buffer through the
    // keyboard interrupt, so a key that has just arrived may not be found yet by the next line.
    key_arrivals(pc);
    int key = key_buffer_take(pc);
    if (key < 0) return -1;
    if ((key & 0xFF) == 0) pc.dos_pending_scan = key >> 8;
    return key & 0xFF;
}

// A wait for a key: when none is in the buffer, the INT runs again once the
// clock has moved on (or the keyboard interrupt has stored a key the
// controller holds), and the interrupts are served meanwhile.
bool wait_key(Service& s, uint8_t* out) {
    int c = take_key(s.pc);
    if (c >= 0) {
        *out = uint8_t(c);
        return true;
    }
    // With nothing held and nothing left to type, the repeated INT would never end.
    if (s.pc.next_key >= s.pc.opt.keys.size() && s.pc.keyboard_port.empty()) {
        fail(s.pc, "the program waits for a key and no more keys are typed");
        return false;
    }
    // Steps back over the two bytes of the INT instruction, so that it runs again. Callers must
    // leave the registers alone when the result is false, because AH has to select the same
    // service next time.
    set_reg(s.pc, UC_X86_REG_EIP, (reg(s.pc, UC_X86_REG_EIP) - 2) & 0xFFFF);
    // The index is in range: with an empty controller the test above has made sure that a key is
    // still to come. When the controller already holds a key, there is no need to wait for a later
    // one.
    if (s.pc.keyboard_port.empty()) idle_until(s.pc, s.pc.opt.keys[s.pc.next_key].us);
    return false;
}

// A DOS path, relative to the drive's host folder, matched without regard to case.
bool host_path(Pc& pc, std::string dos, std::string* out) {
    // Every drive letter leads to the same folder.
    if (dos.size() >= 2 && dos[1] == ':') dos = dos.substr(2);
    std::string path = pc.opt.drive_dir;
    size_t at = 0;
    // Runs once more when at equals the length, so that the last part is handled. Leading, doubled
    // and closing separators give empty parts, which are skipped, and an empty path gives the
    // drive's folder itself.
    while (at <= dos.size()) {
        size_t end = dos.find_first_of("\\/", at);
        if (end == std::string::npos) end = dos.size();
        std::string part = dos.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        std::string found;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (strcasecmp(e->d_name, part.c_str()) == 0) found = e->d_name;
            closedir(d);
        }
        // Every part must exist already, so this cannot give the path of a file yet to be made.
        if (found.empty()) return false;
        path += "/" + found;
    }
    *out = path;
    return true;
}

// The device is known by the last part of the path, whatever folder or drive stands before it.
bool is_font_device(const std::string& dos) {
    size_t slash = dos.find_last_of("\\/:");
    std::string name = slash == std::string::npos ? dos : dos.substr(slash + 1);
    return strcasecmp(name.c_str(), "$IBMAFNT") == 0;
}

// Closed entries are used again from the front, so a program gets the lowest free handle, as in
// DOS. The list can move when it grows: a pointer from file_of must not be kept across this call.
int new_handle(Pc& pc, DosFile f) {
    for (size_t i = 0; i < pc.files.size(); i++) {
        if (!pc.files[i].f && !pc.files[i].device) {
            pc.files[i] = f;
            return int(i) + first_file_handle;
        }
    }
    // Fifteen entries and the five standard handles make 20, the usual limit of a DOS program.
    if (pc.files.size() >= 15) return -1;
    pc.files.push_back(f);
    return int(pc.files.size()) - 1 + first_file_handle;
}

DosFile* file_of(Pc& pc, uint16_t handle) {
    if (handle < first_file_handle || handle - first_file_handle >= int(pc.files.size())) return nullptr;
    DosFile* f = &pc.files[handle - first_file_handle];
    // A closed entry stays in the list with neither a file nor the device mark, and counts as no
    // file.
    return f->f || f->device ? f : nullptr;
}

void open_file(Service& s) {
    std::string name = read_asciz(s.pc, ds_dx(s.pc));
    DosFile f;
    std::string path;
    if ((s.al() & 7) != 0) return s.error(access_denied);  // this machine's files are read-only
    if (is_font_device(name)) {
        // Without the fonts the device does not exist, and a program that tests for it by opening
        // it learns so from the error.
        if (!s.pc.opt.dosv_fonts) return s.error(file_not_found);
        f.device = true;
    } else {
        if (!host_path(s.pc, name, &path)) return s.error(file_not_found);
        f.f = fopen(path.c_str(), "rb");
        if (!f.f) return s.error(access_denied);
    }
    int handle = new_handle(s.pc, f);
    if (handle < 0) {
        // No entry has taken over the host file, so it must be closed here.
        if (f.f) fclose(f.f);
        return s.error(too_many_files);
    }
    s.set_ax(uint16_t(handle));
    s.carry(false);
}

void close_file(Service& s) {
    DosFile* f = file_of(s.pc, uint16_t(reg(s.pc, UC_X86_REG_BX)));
    if (!f) return s.error(invalid_handle);
    if (f->f) fclose(f->f);
    *f = DosFile{};
    s.carry(false);
}

void read_file(Service& s) {
    DosFile* f = file_of(s.pc, uint16_t(reg(s.pc, UC_X86_REG_BX)));
    if (!f || f->device) return s.error(f ? access_denied : invalid_handle);
    std::vector<uint8_t> buffer(reg(s.pc, UC_X86_REG_CX) & 0xFFFF);
    // At the end of the file fewer bytes come, or none. That is no error in DOS: carry stays clear
    // and AX = 0 tells the program.
    size_t got = fread(buffer.data(), 1, buffer.size(), f->f);
    uc_mem_write(s.pc.uc, ds_dx(s.pc), buffer.data(), got);
    s.set_ax(uint16_t(got));
    s.carry(false);
}

void write_file(Service& s) {
    uint16_t handle = uint16_t(reg(s.pc, UC_X86_REG_BX));
    uint16_t count = uint16_t(reg(s.pc, UC_X86_REG_CX));
    // Output goes to handles 1 and 2 alone. An open file gives access denied, since files are
    // read-only, and any other handle is invalid.
    if (handle < 1 || handle > 2) return s.error(file_of(s.pc, handle) ? access_denied : invalid_handle);
    uint32_t at = ds_dx(s.pc);
    for (uint16_t i = 0; i < count; i++) console_put(s.pc, peek8(s.pc, at + i));
    s.set_ax(count);
    s.carry(false);
}

void seek_file(Service& s) {
    DosFile* f = file_of(s.pc, uint16_t(reg(s.pc, UC_X86_REG_BX)));
    if (!f || f->device) return s.error(invalid_handle);
    // CX:DX is one signed number: CX = 0xFFFF with DX = 0xFFF6 is -10.
    int32_t offset = int32_t(reg(s.pc, UC_X86_REG_CX) << 16 | (reg(s.pc, UC_X86_REG_DX) & 0xFFFF));
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (s.al() > 2) return s.error(invalid_function);
    long base = s.al() == 0 ? 0 : s.al() == 1 ? ftell(f->f) : (fseek(f->f, 0, SEEK_END), ftell(f->f));
    // A target before the start of the file is refused: base 10 with offset -20 gives an error.
    if (base + offset < 0) return s.error(seek_error);
    fseek(f->f, offset, s.al() == 2 ? SEEK_END : whence[s.al()]);
    long pos = ftell(f->f);
    // The new position returns in DX:AX: 0x12345 gives DX = 1 and AX = 0x2345.
    s.set_ax(uint16_t(pos));
    set_reg(s.pc, UC_X86_REG_DX, uint16_t(pos >> 16));
    s.carry(false);
}

// A name as DOS holds it in a folder, 8 characters and 3 of extension in
// upper case; false for a host name that has no such form.
bool dos_form(const std::string& host, std::string* name, std::string* extension) {
    // Cutting at the first dot leaves any further dot in the extension, where the test below
    // refuses it. The entries "." and ".." have an empty name and fail too.
    size_t dot = host.find('.');
    *name = host.substr(0, dot);
    *extension = dot == std::string::npos ? "" : host.substr(dot + 1);
    if (name->empty() || name->size() > 8 || extension->size() > 3 || extension->find('.') != std::string::npos)
        return false;
    for (std::string* part : {name, extension})
        for (char& c : *part) {
            if (c == ' ' || c == '*' || c == '?' || c == '\\') return false;
            // part_matches raises the pattern alone to upper case and relies on names being in
            // upper case already.
            c = char(toupper(uint8_t(c)));
        }
    return true;
}

// One part of a pattern against one part of a name: '*' takes the rest of the
// part, '?' any character or none at the end.
bool part_matches(const std::string& pattern, const std::string& part) {
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] == '*') return true;
        if (pattern[i] == '?') continue;
        if (i >= part.size() || toupper(uint8_t(pattern[i])) != part[i]) return false;
    }
    // A part longer than its pattern does not match: "A?" matches "A" and "AB" but not "ABC".
    return part.size() <= pattern.size();
}

// Serves both find first and find next. The names still to give are kept under the address of the
// transfer area, so a program can run several searches by switching areas, and must set the right
// one before it goes on.
void give_match(Service& s) {
    std::vector<std::string>& left = s.pc.searches[s.pc.dta];
    if (left.empty()) {
        // Looking up an address without a search makes an empty entry; this removes it, as well as
        // a finished search.
        s.pc.searches.erase(s.pc.dta);
        return s.error(no_more_files);
    }
    std::string name = left.back();
    left.pop_back();
    uint8_t entry[43] = {};
    entry[0x15] = 0x20;  // archive
    // The longest name, 8 + 1 + 3 characters and the closing zero, is 13 bytes and ends exactly at
    // the entry's 43rd byte.
    memcpy(entry + 0x1E, name.c_str(), name.size() + 1);
    uc_mem_write(s.pc.uc, s.pc.dta, entry, sizeof entry);
    s.carry(false);
}

// The folder's files that the pattern matches, given (from the back of the
// list) in reverse name order: DOS gives a folder's own order, not name order.
void find_first(Service& s) {
    std::string pattern = read_asciz(s.pc, ds_dx(s.pc));
    size_t cut = pattern.find_last_of("\\/:");
    // The folder keeps its separator, so the rest starts right after it: "C:\DIR\*.COM" splits
    // into "C:\DIR\" and "*.COM".
    std::string folder = cut == std::string::npos ? "" : pattern.substr(0, cut + 1), path;
    std::string pattern_name, pattern_extension;
    std::string last = pattern.substr(folder.size());
    size_t dot = last.find('.');
    pattern_name = last.substr(0, dot);
    // A pattern without a dot has an empty extension and matches just the names without one: "*"
    // does not find "A.COM", "*.*" does.
    pattern_extension = dot == std::string::npos ? "" : last.substr(dot + 1);
    if (!host_path(s.pc, folder, &path)) return s.error(path_not_found);
    std::vector<std::string> found;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name, extension;
            if (e->d_type != DT_REG || !dos_form(e->d_name, &name, &extension)) continue;
            if (part_matches(pattern_name, name) && part_matches(pattern_extension, extension))
                found.push_back(extension.empty() ? name : name + "." + extension);
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    // Replaces a search still open on the same transfer area. If nothing was found, give_match
    // reports that there are no more files.
    s.pc.searches[s.pc.dta] = found;
    give_match(s);
}

void device_info(Service& s) {
    uint16_t handle = uint16_t(reg(s.pc, UC_X86_REG_BX));
    if (s.al() != 0) return s.error(invalid_function);
    if (handle < first_file_handle) {
        set_reg(s.pc, UC_X86_REG_DX, 0x80D3);  // a character device: the console
    } else if (DosFile* f = file_of(s.pc, handle)) {
        // Bit 7 marks a character device. With it a program can tell the font driver from an
        // ordinary file of that name; for a file the low bits give the drive, 2 for C:.
        set_reg(s.pc, UC_X86_REG_DX, f->device ? 0x80C0 : 0x0002);
    } else {
        return s.error(invalid_handle);
    }
    s.carry(false);
}

// Memory blocks: a paragraph of control block precedes each, as in DOS.
uint16_t block_limit(Pc& pc, size_t i) {
    // The last block may reach to memory_top, any other to the paragraph before its neighbour's
    // segment. The list must be in order of segment, so whatever adds a block has to sort it.
    return i + 1 < pc.blocks.size() ? uint16_t(pc.blocks[i + 1].segment - 1) : memory_top;
}

void sort_blocks(Pc& pc) {
    std::sort(pc.blocks.begin(), pc.blocks.end(),
              [](const MemBlock& a, const MemBlock& b) { return a.segment < b.segment; });
}

// Takes the first gap that is large enough. Free memory is not listed anywhere: it is what lies
// between one block and the next.
void allocate(Service& s) {
    Pc& pc = s.pc;
    uint16_t want = uint16_t(reg(pc, UC_X86_REG_BX));
    pc.r->paragraphs_asked.push_back(want);
    uint16_t largest = 0;
    for (size_t i = 0; i < pc.blocks.size(); i++) {
        // The added 1 is the new block's control paragraph. A block at 0x1000 of 0x100 paragraphs
        // gives a start of 0x1101; with the next block at 0x2000 the limit is 0x1FFF and the room
        // 0xEFE.
        uint32_t start = pc.blocks[i].segment + pc.blocks[i].paragraphs + 1u;
        uint32_t limit = block_limit(pc, i);
        // The block fills the space up to its limit. That is so at the start, when the program
        // owns all memory and must shrink its block before it can allocate.
        if (start > limit) continue;
        uint16_t room = uint16_t(limit - start);
        if (room >= want) {
            pc.blocks.push_back({uint16_t(start), want});
            sort_blocks(pc);
            s.set_ax(uint16_t(start));
            s.carry(false);
            return;
        }
        largest = std::max(largest, room);
    }
    // The largest gap goes back in BX, so a program can ask for FFFFh to learn the size and then
    // ask again.
    set_reg(pc, UC_X86_REG_BX, largest);
    s.error(no_memory);
}

long block_index(Pc& pc, uint16_t segment) {
    for (size_t i = 0; i < pc.blocks.size(); i++)
        if (pc.blocks[i].segment == segment) return long(i);
    return -1;
}

void free_block(Service& s) {
    uint16_t segment = uint16_t(reg(s.pc, UC_X86_REG_ES));
    long i = block_index(s.pc, segment);
    // dos_reset enters no block for the environment, yet a program may free it, so the call
    // succeeds and changes nothing.
    if (segment == env_segment) return s.carry(false);
    if (i < 0) return s.error(invalid_block);
    // Nothing needs joining: the gap grows by itself once the entry is gone.
    s.pc.blocks.erase(s.pc.blocks.begin() + i);
    s.carry(false);
}

void resize_block(Service& s) {
    uint16_t segment = uint16_t(reg(s.pc, UC_X86_REG_ES));
    uint16_t want = uint16_t(reg(s.pc, UC_X86_REG_BX));
    long i = block_index(s.pc, segment);
    if (i < 0) return s.error(invalid_block);
    // A block grows in place, up to its neighbour. When that is not enough, BX tells the most it
    // can have and the block keeps its size.
    uint16_t most = uint16_t(block_limit(s.pc, size_t(i)) - segment);
    if (want > most) {
        set_reg(s.pc, UC_X86_REG_BX, most);
        return s.error(no_memory);
    }
    s.pc.blocks[size_t(i)].paragraphs = want;
    s.carry(false);
}

void get_date(Service& s) {
    uint32_t days = rtc_seconds(s.pc) / 86400;
    uint16_t year;
    uint8_t month, day;
    rtc_date(s.pc, &year, &month, &day);
    set_reg(s.pc, UC_X86_REG_CX, year);
    set_reg(s.pc, UC_X86_REG_DX, uint32_t(month) << 8 | day);
    // Sunday is 0: day 2, a Monday, gives (2 + 6) % 7 = 1.
    s.set_al(uint8_t((days + 6) % 7));  // 2000-01-01 was a Saturday
}

void get_time(Service& s) {
    // DOS keeps its time of day in the BIOS tick count.
    uint64_t centi = uint64_t(bios_ticks(s.pc)) * 65536 * 100 / 1193180;
    // A tick is 65536 / 1193180 seconds, so 1092 ticks give 5997 hundredths, 59.97 seconds. The
    // date comes from the real-time clock instead, and the two can differ by the lag set in
    // bios_reset.
    uint32_t seconds = uint32_t(centi / 100);
    set_reg(s.pc, UC_X86_REG_CX, (seconds / 3600 % 24) << 8 | (seconds / 60 % 60));
    set_reg(s.pc, UC_X86_REG_DX, (seconds % 60) << 8 | uint32_t(centi % 100));
}

void vector_get(Service& s) {
    uint32_t v = vector_of(s.pc, s.al());
    set_reg(s.pc, UC_X86_REG_ES, v >> 16);
    set_reg(s.pc, UC_X86_REG_BX, v & 0xFFFF);
}

void vector_set(Service& s) {
    // Offset first, then segment, in the same table that install_stubs fills; a later interrupt
    // goes to the program's own handler.
    poke16(s.pc, uint32_t(s.al()) * 4, uint16_t(reg(s.pc, UC_X86_REG_DX)));
    poke16(s.pc, uint32_t(s.al()) * 4 + 2, uint16_t(reg(s.pc, UC_X86_REG_DS)));
}

void direct_console(Service& s) {
    uint8_t dl = uint8_t(reg(s.pc, UC_X86_REG_DX));
    if (dl != 0xFF) return console_put(s.pc, dl);
    int c = take_key(s.pc);
    s.set_al(c < 0 ? 0 : uint8_t(c));
    // The zero flag tells an absent key from an extended one: both give AL = 0, but for an
    // extended key the flag is clear and the next call gives its scan code.
    s.zero(c < 0);
}

void print_dollar_string(Service& s) {
    uint32_t at = ds_dx(s.pc);
    // The limit of 64 KB ends the output when there is no '$' at all.
    for (uint32_t i = 0; i < 65536; i++) {
        uint8_t c = peek8(s.pc, at + i);
        if (c == '$') break;
        console_put(s.pc, c);
    }
}

void terminate(Service& s, uint8_t status) {
    s.pc.r->exit_status = status;
    // This records the request to stop; the handler itself still returns normally.
    s.pc.stop = Stop::exit;
}

}  // namespace

void dos_reset(Pc& pc) {
    // The program starts as the owner of all memory from its PSP up, as a .COM program does.
    pc.blocks = {{psp_segment, uint16_t(memory_top - psp_segment)}};
    // Forgets the files without closing them, so dos_close_all has to come first if any are open.
    pc.files.clear();
    pc.dta = linear(psp_segment, 0x80);
}

void dos_close_all(Pc& pc) {
    for (DosFile& f : pc.files)
        if (f.f) fclose(f.f);
    pc.files.clear();
}

void dos_service(Service& s) {
    uint8_t key;
    switch (s.ah()) {
        case 0x00: return terminate(s, 0);
        case 0x01:
            // When no key is there, nothing is set or echoed, as the INT is to run again.
            if (wait_key(s, &key)) s.set_al(key), console_put(s.pc, key);
            return;
        case 0x02: return console_put(s.pc, uint8_t(reg(s.pc, UC_X86_REG_DX)));
        case 0x06: return direct_console(s);
        case 0x07:
        case 0x08:
            if (wait_key(s, &key)) s.set_al(key);
            return;
        case 0x09: return print_dollar_string(s);
        case 0x0B:
            key_arrivals(s.pc);
            // A scan code still to be read counts as a waiting key, though the buffer may be
            // empty.
            return s.set_al(key_buffer_empty(s.pc) && s.pc.dos_pending_scan < 0 ? 0x00 : 0xFF);
        case 0x19: return s.set_al(2);  // drive C:
        case 0x1A: s.pc.dta = ds_dx(s.pc); return;
        case 0x25: return vector_set(s);
        case 0x2A: return get_date(s);
        case 0x2C: return get_time(s);
        // DOS 5.0: the major version in AL, the minor in AH.
        case 0x30: s.set_ax(0x0005); set_reg(s.pc, UC_X86_REG_BX, 0); set_reg(s.pc, UC_X86_REG_CX, 0); return;
        case 0x33: set_reg(s.pc, UC_X86_REG_DX, 0); return;
        case 0x35: return vector_get(s);
        case 0x3D: return open_file(s);
        case 0x3E: return close_file(s);
        case 0x3F: return read_file(s);
        case 0x40: return write_file(s);
        case 0x42: return seek_file(s);
        case 0x44: return device_info(s);
        case 0x48: return allocate(s);
        case 0x49: return free_block(s);
        case 0x4A: return resize_block(s);
        case 0x4C: return terminate(s, s.al());
        case 0x4E: return find_first(s);
        case 0x4F: return give_match(s);
    }
    char why[48];
    snprintf(why, sizeof why, "DOS service AH=%02Xh is not emulated", s.ah());
    fail(s.pc, why);
}

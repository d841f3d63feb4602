/*
 * Reads INI text into sections of keys, answers lookups from memory and writes the document back
 * as text. Parse takes the text from a file or from FromText and walks it once; Skip,
 * ReadSectionHeader and ReadKey share one cursor (m_position, m_line) over m_text, which is freed
 * when parsing ends. Sections and keys are numbered as they appear, because the maps do not keep
 * file order and writing has to restore it. Edits change only memory and set m_changed; the file
 * is written when WriteToText runs, either directly or through a reserved command in WriteString.
 */
#include "Files/IO/Base/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/IO/Base/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// The comment signs count as skippable, so ReadKey also trims them from the end of a key name:
// "key#=1" is stored as "key".
bool IsSkippable(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

const char kSystemSection[] = "SYSTEM_COMMAND";
const char kFlushKey[] = "INI_FILE_FLUSH";

}  // namespace

// The section keeps ownership; the pointer dies when the key or its section is deleted.
IniKey* IniSection::FindKey(const std::string& keyName) const {
    auto it = keys.find(keyName);
    return it == keys.end() ? nullptr : it->second.get();
}

IniFile::IniFile() = default;

// A file that cannot be read is not reported here; the document is just empty and lookups give
// their defaults.
IniFile::IniFile(const char* fileName) {
    m_fileName = fileName ? fileName : "";
    m_hasFileName = true;
    Parse();
}

// The caller owns the returned document. The text is duplicated because Parse frees what it reads,
// and with no file name set, WriteToText writes no file.
IniFile* IniFile::FromText(const char* text) {
    auto* document = new IniFile();
    document->m_text = MemoryManager::DuplicateString(text ? text : "");
    document->Parse();
    return document;
}

IniFile::~IniFile() { MemoryManager::Free(m_text); }

// Passes whitespace, line ends and comments. A comment's end counts as a line of its own, so
// "key= ; note" has no value on its line.
void IniFile::Skip() {
    while (m_position < m_size && IsSkippable(m_text[m_position])) {
        char c = m_text[m_position];
        if (c == '#' || c == ';') {
            while (m_position < m_size && !IsLineEnd(m_text[m_position])) ++m_position;
            // The line end after the comment is counted again in the next passes, so m_line only
            // tells whether a line was left and is no true line number.
            ++m_line;
        } else {
            if (c == '\n') ++m_line;
            ++m_position;
        }
    }
}

// On success the cursor stands just after ']' and current points to the section that receives the
// following keys. On failure the cursor is at the end of the text, which also ends the loop in
// Parse.
bool IniFile::ReadSectionHeader(std::unique_ptr<IniSection>& dropped, IniSection*& current) {
    Skip();
    if (m_position >= m_size) return false;
    if (m_text[m_position] != '[') {
        // Whatever stands before the next header, keys included, belongs to no section.
        const void* open = std::memchr(m_text + m_position, '[', static_cast<size_t>(m_size - m_position));
        if (open == nullptr) {
            m_position = m_size;
            return false;
        }
        m_position = static_cast<int32_t>(static_cast<const char*>(open) - m_text);
    }
    int32_t nameStart = m_position + 1;
    // If '[' is the last character the length is 0, and memchr finds nothing.
    const void* close = std::memchr(m_text + nameStart, ']', static_cast<size_t>(m_size - nameStart));
    if (close == nullptr) {
        m_position = m_size;
        return false;
    }
    int32_t nameEnd = static_cast<int32_t>(static_cast<const char*>(close) - m_text);
    m_position = nameEnd + 1;

    auto section = std::make_unique<IniSection>();
    section->name.assign(m_text + nameStart, static_cast<size_t>(nameEnd - nameStart));
    // A repeated header uses up a number too; gaps do no harm, since only the order counts.
    section->number = m_sectionCounter++;
    if (m_sections.count(section->name)) {
        // A repeated header: it and its keys are read and thrown away.
        dropped = std::move(section);
        current = dropped.get();
    } else {
        // Taken before the move below leaves the local pointer empty.
        current = section.get();
        m_sections.emplace(section->name, std::move(section));
    }
    return true;
}

// False means the end of the text, a header ahead or a key without a value; Parse tells them apart
// by the cursor. "speed = 12 ; fast" gives the name "speed" and the value "12".
bool IniFile::ReadKey(std::string& name, std::string& value) {
    Skip();
    if (m_position >= m_size || m_text[m_position] == '[') return false;
    int32_t start = m_position;
    const void* equals = std::memchr(m_text + start, '=', static_cast<size_t>(m_size - start));
    if (equals == nullptr) {
        m_position = m_size;
        return false;
    }
    int32_t nameEnd = static_cast<int32_t>(static_cast<const char*>(equals) - m_text);
    int32_t equalsAt = nameEnd;
    while (nameEnd > start && IsSkippable(m_text[nameEnd - 1])) --nameEnd;
    name.assign(m_text + start, static_cast<size_t>(nameEnd - start));

    m_position = equalsAt + 1;
    int32_t line = m_line;
    Skip();
    // The cursor already stands on the next item, so "a=" followed by a line "b=2" drops a and
    // reads b next. At the very end of the text no line is left, and "a=" gives an empty value.
    if (m_line != line) return false;

    char quote = m_position < m_size ? m_text[m_position] : '\0';
    // Quotes keep spaces, ';' and '#' inside the value. It ends at the same quote sign or at the
    // line end, there are no escapes, and the rest of the line after the closing quote is passed
    // over.
    if (quote == '"' || quote == '\'') {
        int32_t valueStart = ++m_position;
        while (m_position < m_size && !IsLineEnd(m_text[m_position]) && m_text[m_position] != quote) ++m_position;
        value.assign(m_text + valueStart, static_cast<size_t>(m_position - valueStart));
        if (m_position < m_size && m_text[m_position] == quote) {
            while (m_position < m_size && !IsLineEnd(m_text[m_position])) ++m_position;
        }
        return true;
    }
    int32_t valueStart = m_position;
    while (m_position < m_size) {
        char c = m_text[m_position];
        if (IsLineEnd(c) || c == '#' || c == ';') break;
        ++m_position;
    }
    int32_t valueEnd = m_position;
    while (valueEnd > valueStart && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t')) --valueEnd;
    value.assign(m_text + valueStart, static_cast<size_t>(valueEnd - valueStart));
    return true;
}

// False only when no text could be read; text without any section header still counts as parsed
// and leaves the document empty.
bool IniFile::Parse() {
    if (m_text == nullptr) {
        std::string path;
        LoadSave_SavePath(path, m_fileName.c_str());
        // A copy in the save location wins over the bundled one, so written changes are found
        // again.
        if (!LoadSave_FileExists(path.c_str())) LoadSave_BundlePath(path, m_fileName.c_str());
        m_text = reinterpret_cast<char*>(LoadSave_ReadFile(path.c_str(), nullptr));
        if (m_text == nullptr) return false;
    }
    size_t length = std::strlen(m_text);
    // The cursor is 32 bits wide, so longer text is cut off at that limit.
    m_size = static_cast<int32_t>(std::min<size_t>(length, INT32_MAX));
    m_position = 0;
    m_line = 0;
    // Steps over a UTF-8 byte order mark. Otherwise Skip would stop at it, and a '[' inside an
    // opening comment could be taken for the first header.
    if (m_size > 2 && static_cast<unsigned char>(m_text[0]) == 0xEF && static_cast<unsigned char>(m_text[1]) == 0xBB &&
        static_cast<unsigned char>(m_text[2]) == 0xBF)
        m_position = 3;

    // Owns the section of a repeated header, so that current stays valid while its keys are read.
    std::unique_ptr<IniSection> dropped;
    IniSection* current = nullptr;
    if (ReadSectionHeader(dropped, current)) {
        std::string name, value;
        while (m_position < m_size) {
            if (ReadKey(name, value)) {
                // The first value of a repeated key wins: "a=1" and then "a=2" leaves 1.
                int32_t number = current->keyCounter++;
                if (!current->keys.count(name)) {
                    auto key = std::make_unique<IniKey>();
                    key->name = name;
                    key->value = value;
                    key->number = number;
                    current->keys.emplace(name, std::move(key));
                }
            } else if (m_position < m_size && m_text[m_position] == '[') {
                if (!ReadSectionHeader(dropped, current)) break;
            }
        }
    }
    // Names and values have been copied into strings by now, so nothing points into the text any
    // more.
    MemoryManager::Free(m_text);
    m_text = nullptr;
    return true;
}

IniSection* IniFile::FindSection(const char* name) const {
    // Building the std::string key from a null pointer would be undefined.
    if (name == nullptr) return nullptr;
    auto it = m_sections.find(name);
    return it == m_sections.end() ? nullptr : it->second.get();
}

// Gives the sections in file order, with added ones last. The pointers stay owned by the document.
std::vector<const IniSection*> IniFile::Sections() const {
    std::vector<const IniSection*> sections;
    for (const auto& [name, section] : m_sections) sections.push_back(section.get());
    std::sort(sections.begin(), sections.end(),
              [](const IniSection* a, const IniSection* b) { return a->number < b->number; });
    return sections;
}

IniKey* IniFile::FindKey(const char* section, const char* key) const {
    IniSection* found = FindSection(section);
    return (found && key) ? found->FindKey(key) : nullptr;
}

// The default applies only when the key is missing: "abc" reads as 0 and "12abc" as 12. Values out
// of range are clamped, so "3000000000" gives 2147483647.
int32_t IniFile::ReadInt(const char* section, const char* key, int32_t defaultValue) const {
    IniKey* found = FindKey(section, key);
    if (found == nullptr) return defaultValue;
    long value = std::strtol(found->value.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// As in ReadInt, text that is no number reads as 0 rather than the default. "1e40" is valid as a
// double but becomes infinity here.
float IniFile::ReadFloat(const char* section, const char* key, float defaultValue) const {
    IniKey* found = FindKey(section, key);
    if (found == nullptr) return defaultValue;
    double value = std::strtod(found->value.c_str(), nullptr);
    // Beyond the single-precision range the narrowing is spelt out rather than left undefined.
    if (value > FLT_MAX) return INFINITY;
    if (value < -FLT_MAX) return -INFINITY;
    return static_cast<float>(value);
}

// The pointer leads into the stored value and goes stale once that key is rewritten or deleted.
const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue) const {
    IniKey* found = FindKey(section, key);
    return found ? found->value.c_str() : defaultValue;
}

bool IniFile::WriteString(const char* section, const char* key, const char* value) {
    // Set before the flush command is handled, because WriteToText writes the file only when this
    // is true.
    m_changed = true;
    if (section == nullptr || key == nullptr) return false;
    // The reserved section is a command channel: nothing sent to it is stored, and anything but
    // the flush command is accepted without effect. The flush wants only the file write, so the
    // returned text is freed at once.
    if (std::strcmp(section, kSystemSection) == 0) {
        if (std::strcmp(key, kFlushKey) == 0 && value != nullptr && std::strcmp(value, "NOW") == 0)
            MemoryManager::Free(WriteToText());
        return true;
    }
    IniKey* found = FindKey(section, key);
    if (found == nullptr) {
        IniSection* target = FindSection(section);
        if (target == nullptr) {
            auto created = std::make_unique<IniSection>();
            created->name = section;
            created->number = m_sectionCounter++;
            target = created.get();
            m_sections.emplace(created->name, std::move(created));
        }
        auto created = std::make_unique<IniKey>();
        created->name = key;
        // The next number places a new key after the existing ones when the document is written.
        created->number = target->keyCounter++;
        found = created.get();
        target->keys.emplace(created->name, std::move(created));
    }
    // A null value stores an empty string; it does not delete the key.
    found->value = value ? value : "";
    return true;
}

// True only when a key was really removed, so a failed call does not mark the document as changed.
bool IniFile::DeleteKey(const char* section, const char* key) {
    IniSection* found = FindSection(section);
    if (found == nullptr || key == nullptr || found->keys.erase(key) == 0) return false;
    m_changed = true;
    return true;
}

bool IniFile::DeleteSection(const char* section) {
    if (section == nullptr || m_sections.erase(section) == 0) return false;
    m_changed = true;
    return true;
}

// Every value is written in double quotes, as in speed="12", so that outer spaces, ';' and '#' are
// read back as part of it. Comments and repeated entries of the source text are gone. The caller
// frees the result with MemoryManager::Free.
char* IniFile::WriteToText() {
    std::vector<const IniSection*> sections;
    for (const auto& entry : m_sections) sections.push_back(entry.second.get());
    std::sort(sections.begin(), sections.end(), [](const IniSection* a, const IniSection* b) { return a->number < b->number; });
    std::string out;
    std::vector<const IniKey*> keys;
    for (const IniSection* section : sections) {
        out += '[';
        out += section->name;
        out += "]\r\n";
        keys.clear();
        for (const auto& entry : section->keys) keys.push_back(entry.second.get());
        std::sort(keys.begin(), keys.end(), [](const IniKey* a, const IniKey* b) { return a->number < b->number; });
        for (const IniKey* key : keys) {
            out += key->name;
            out += "=\"";
            out += key->value;
            out += "\"\r\n";
        }
    }
    // An unchanged document leaves its file untouched.
    if (m_changed) {
        // A failed write is not reported; the document counts as saved all the same.
        if (m_hasFileName) LoadSave_WriteFile(m_fileName.c_str(), out.data(), out.size());
        m_changed = false;
    }
    // One byte more for the terminating zero, which c_str supplies to the copy.
    char* text = static_cast<char*>(MemoryManager::AllocChecked(out.size() + 1, __FILE__, __LINE__, false));
    std::memcpy(text, out.c_str(), out.size() + 1);
    return text;
}

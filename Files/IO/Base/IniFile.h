// Ini documents: sections of keys with text values, read from and written to the save area.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct IniKey {
    std::string name;
    std::string value;
    int32_t number = 0;  // creation order within the section; orders the output
};

struct IniSection {
    std::string name;
    int32_t keyCounter = 0;
    int32_t number = 0;  // creation order within the document; orders the output
    // Byte-wise, case-sensitive names.
    std::map<std::string, std::unique_ptr<IniKey>> keys;

    IniKey* FindKey(const std::string& keyName) const;
};

class IniFile {
public:
    // Reads the file from the save area, else the game's directory; a missing file gives an
    // empty document that the first write to its file creates.
    explicit IniFile(const char* fileName);
    // A document parsed from a copy of text; it has no file and is never written to one.
    static IniFile* FromText(const char* text);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    IniSection* FindSection(const char* name) const;
    IniKey* FindKey(const char* section, const char* key) const;
    // The sections in the order the document has them.
    std::vector<const IniSection*> Sections() const;
    int32_t ReadInt(const char* section, const char* key, int32_t defaultValue) const;
    float ReadFloat(const char* section, const char* key, float defaultValue) const;
    // The stored text (owned by the document) or the default.
    const char* ReadString(const char* section, const char* key, const char* defaultValue) const;
    bool WriteString(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);
    // New text (memory manager, caller frees) of the whole document; when it changed and has a
    // file, the file is written too.
    char* WriteToText();

    const char* GetFileName() const { return m_hasFileName ? m_fileName.c_str() : nullptr; }
    bool IsChanged() const { return m_changed; }

private:
    IniFile();
    bool Parse();
    void Skip();
    bool ReadSectionHeader(std::unique_ptr<IniSection>& owned, IniSection*& current);
    bool ReadKey(std::string& name, std::string& value);

    std::string m_fileName;
    bool m_hasFileName = false;
    int32_t m_size = 0;
    int32_t m_position = 0;
    char* m_text = nullptr;  // held only while parsing
    int32_t m_line = 0;
    bool m_changed = false;
    int32_t m_sectionCounter = 0;
    std::map<std::string, std::unique_ptr<IniSection>> m_sections;
};

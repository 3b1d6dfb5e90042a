#include "brelk/policy/path_extractor.hpp"

#include <gtest/gtest.h>

namespace brelk::policy::path_extractor {
namespace {

using shell_tokenizer::ShellDialect;

// Renders targets as `r:path`, `w:path` or `d:path` joined by spaces.
std::string targets(std::string_view script, ShellDialect d = ShellDialect::Posix) {
    std::vector<shell_tokenizer::ShellCommand> cmds;
    shell_tokenizer::tokenize(script, d, cmds, 0);
    std::string s;
    for (const auto& c : cmds) {
        for (const auto& t : extract_targets(c)) {
            if (!s.empty()) s += ' ';
            s += (t.del     ? "d:"
                  : t.write ? "w:"
                            : "r:") +
                 std::string(t.dynamic ? "?" : "") + t.path;
        }
    }
    return s;
}

struct Case {
    const char* script;
    const char* expected;
};

TEST(PathExtractor, FolderOfTheScriptAndDynamicPaths) {
    const Case cases[] = {
        {"cd src && cat a.txt ../b /abs ~/c $HOME/d",
         "r:src/a.txt r:src/../b r:/abs r:~/c r:$HOME/d"},
        {"cd ~; rm -rf ./*", "r:~ d:~/./*"},
        {"cd src; echo x > out", "w:src/out"},
        {"cd \"$d\"; rm a /b", "d:?a d:/b"},
        {"cat \"$f\" < \"$in\" > $(mktemp)", "r:?$in w:?$(mktemp) r:?$f"},
        {"find . -fprint list.txt -name x", "r:. r:list.txt r:x w:list.txt"},
        {"export A=~/.ssh/id; unset B; declare -x C=/x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(targets(c.script), c.expected) << c.script;
}

TEST(PathExtractor, Posix) {
    const Case cases[] = {
        {"echo hi > out.txt", "w:out.txt"},
        {"cmd > /dev/null 2> NUL", ""},
        {"rm -rf build dist", "d:build d:dist"},
        {"rm -r -- -odd", "d:-odd"},
        {"rm -f x", "d:x"},
        {"cp a b dir", "r:a r:b w:dir"},
        {"cp -t dir a b", "w:dir r:a r:b"},
        {"cp only", "r:only"},
        {"mv old new", "d:old w:new"},
        {"ln -s target link", "r:target w:link"},
        {"chmod -R 755 a b", "w:a w:b"},
        {"chown -- me f", "w:f"},
        {"dd if=disk.img of=/dev/sdb", "r:disk.img w:/dev/sdb"},
        {"dd IF=a OF=b of=", "r:a w:b"},
        {"sed -i 's/a/b/' f.txt", "w:f.txt"},
        {"sed -i.bak -e s/a/b/ f.txt g", "w:f.txt w:g"},
        {"sed 's/a/b/' f.txt", "r:f.txt"},
        {"sed -f prog.sed in.txt", "r:prog.sed r:in.txt"},
        {"curl -o page.html https://example.com", "w:page.html"},
        {"wget -O - https://x", "w:-"},
        {"grep -r needle src/", "r:src/"},
        {"rg -e a -e b src", "r:src"},
        {"grep -f pats.txt -- -x y", "r:pats.txt r:-x r:y"},
        {"python tools/run.py --out=x", "r:tools/run.py"},
        {"node app.js", ""},
        {"git clone https://host/repo.git ~/src", "r:~/src"},
        {"cat .env.local", "r:.env.local"},
        {"openssl x509 -in server.pem", "r:server.pem"},
        {"tool $HOME/x $HOMEx $env:TEMP $env .ENV", "r:$HOME/x r:?$HOMEx r:?$env:TEMP r:.ENV"},
        {"tee -a log.txt", "w:log.txt"},
        {"mkdir -p a/b c", "w:a/b w:c"},
        {"mkdir -m 700 d", "w:700 w:d"},
        {"rm -d dir", "d:dir"},
        {"cp -a x ~/.bashrc", "r:x w:~/.bashrc"},
        {"ln -sf /dev/null ~/.bashrc", "w:~/.bashrc"},
        {"touch -- ' spaced '", "w:spaced"},
        {"cat a 2>&1 | tee -a log.txt", "r:a w:log.txt"},
        {"sort < in.txt", "r:in.txt"},
        {"ls --color=auto -d x", ""},
        {"head -n 5 f", "r:f"},
        {"find . -name x", "r:. r:x"},
        {"printf '%s' > f", "w:f"},
        {"echo a b c", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(targets(c.script), c.expected) << c.script;
}

TEST(PathExtractor, ProgramsThatWriteOrReadFilesTheirWordsHide) {
    const Case cases[] = {
        {"rsync -a --delete --exclude .git src/ /backup/", "r:src/ d:/backup/"},
        {"rsync --remove-source-files -e ssh a b host:/x", "d:a d:b"},
        {"rsync --log-file=log.txt a /b", "w:log.txt r:a w:/b"},
        {"tar czf out.tgz -C src a b", "w:out.tgz r:src/a r:src/b"},
        {"tar -xvf in.tar -C /opt", "r:in.tar w:/opt"},
        {"tar --list --file=x.tar", "r:x.tar"},
        {"shred -u -n 3 a", "d:a"},
        {"perl -pi -e 's/a/b/' f g", "w:f w:g"},
        {"perl -ne 'print' f", "r:f"},
        {"perl run.pl f", "r:run.pl r:f"},
        {"git -C repo config --global a.b c", "w:~/.gitconfig"},
        {"git -C repo config a.b c", "w:repo/.git/config"},
        {"git --git-dir=/r/.git config --get a.b", "r:/r/.git/config"},
        {"xxd -r -p dump.hex out.bin", "r:dump.hex w:out.bin"},
        {"od -An -tx1 -N 16 key.pem", "r:key.pem"},
        {"wc -c ~/.ssh/id_rsa", "r:~/.ssh/id_rsa"},
        {"gzip -9 a b", "d:a d:b"},
        {"gzip -dc a.gz", "r:a.gz"},
        {"sort -o out.txt -t , in.txt", "w:out.txt r:in.txt"},
        {"uniq in.txt out.txt", "r:in.txt w:out.txt"},
        {"unzip a.zip -d dest", "r:a.zip w:dest"},
        {"wget -q -P dl https://example.com/x", "w:dl"},
    };
    for (const auto& c : cases) EXPECT_EQ(targets(c.script), c.expected) << c.script;
}

TEST(PathExtractor, PowerShell) {
    const Case cases[] = {
        {"Remove-Item -Path C:\\x -Recurse", "d:C:\\x"},
        {"Set-Content notes.txt -Value hi", "w:notes.txt"},
        {"Set-Content -Path notes.txt -Value hi", "w:notes.txt"},
        {"Set-Content -Path:notes.txt b", "w:notes.txt"},
        {"Rename-Item -Path a -NewName b", "d:a w:b"},
        {"Copy-Item -Path a -Destination b", "r:a w:b"},
        {"Invoke-WebRequest -Uri u -OutFile f", "w:f"},
        {"cmd > $null", ""},
        {"[System.IO.File]::Delete('C:\\tmp\\a.txt')", "d:C:\\tmp\\a.txt"},
        {"[IO.File]::WriteAllText(' x ', $s)", "w: x "},
        {"[IO.File]::ReadAllText('r.txt')", "r:r.txt"},
        {"Get-Content -LiteralPath a.txt", "r:a.txt"},
        {"Select-String -Pattern x -Path f.txt", "r:f.txt"},
        {"Out-File -FilePath o.txt -Encoding utf8", "w:o.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(targets(c.script, ShellDialect::PowerShell), c.expected) << c.script;
}

TEST(PathExtractor, RedirectionTextIsKeptAsWritten) {
    shell_tokenizer::ShellCommand c{"", "", {}, {{" a b ", true}, {" nul ", true}}};
    const auto t = extract_targets(c);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], (PathTarget{" a b ", true, false}));
}

TEST(PathExtractor, CanonicalCommand) {
    const std::pair<const char*, const char*> cases[] = {
        {"remove-item", "rm"}, {"del", "rm"},        {"rmdir", "rm"},
        {"gc", "cat"},         {"type", "cat"},      {"copy-item", "cp"},
        {"mi", "mv"},          {"iwr", "curl"},      {"invoke-expression", "iex"},
        {"python", "python"},  {"unlink", "unlink"}, {"Remove-Item", "Remove-Item"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(canonical_command(in), out) << in;
}

}  // namespace
}  // namespace brelk::policy::path_extractor

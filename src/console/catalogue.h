// The message catalogue: the exact Shift-JIS bytes (code page 932) of every
// text the command writes. The source stays ASCII; each text is shown beside
// its bytes in a comment.
#pragma once

// ファイル名は１つだけ指定してください\n
extern const char MsgOneFileOnly[];
// カレントディレクトリが取得できません\n
extern const char MsgNoCurrentDir[];
// ファイル(%s)が見つかりません\n
extern const char MsgFileNotFound[];
// From = %s\n
extern const char MsgFrom[];
// To   = %s\n
extern const char MsgTo[];
// ファイル日時変更　失敗\n
extern const char MsgTimeFailed[];
// コピー　失敗!!\n
extern const char MsgCopyFailed[];
// リネーム　失敗!!\n
extern const char MsgRenameFailed[];
// ファイル日時変更　失敗!!\n
extern const char MsgTimeFailedAfter[];
// \nError: system code page access failure; MBCS table not initialized\n
// (the line stands between two line ends of its own)
extern const char MsgNoCodePage[];
// The usage text, nine lines.
extern const char MsgUsage[];

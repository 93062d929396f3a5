// The message catalogue: one table, one row per message, each row holding
// the Japanese text as its exact Shift-JIS bytes (code page 932) and the
// English text that stands in where the console's codeset cannot hold
// Japanese. Keeping both in one row means that a message cannot exist in one
// catalogue and not in the other. The table's strings stay ASCII, the
// Shift-JIS bytes written as escapes; each Japanese text is shown in UTF-8
// in a comment, beside its name here and beside its bytes in catalogue.cpp.
#pragma once

// The messages, in the order of the table's rows.
enum Message {
    MsgUsage,            // nine lines
    MsgOneFileOnly,      // ファイル名は１つだけ指定してください
    MsgNoCurrentDir,     // カレントディレクトリが取得できません
    MsgFileNotFound,     // ファイル(%s)が見つかりません
    MsgFrom,             // From = %s
    MsgTo,               // To   = %s
    MsgTimeFailed,       // ファイル日時変更　失敗
    MsgCopyFailed,       // コピー　失敗!!
    MsgRenameFailed,     // リネーム　失敗!!
    MsgTimeFailedAfter,  // ファイル日時変更　失敗!!
    // The code page failure line, between two line ends of its own. Only the
    // Windows build can fail to have its code page, so only it writes this.
    MsgNoCodePage,
    // The rows below are the Linux build's own: it alone says what was wrong
    // with a command line, reports a failed write and names its version.
    MsgUnknownOption,     // 不明なオプション '%s'
    MsgNoTarget,          // ファイル名が指定されていません
    MsgTooManyArguments,  // 引数が多すぎます (5つまで)
    MsgWriteError,        // 書き込みエラー: %s
    MsgVersion,           // datemark %s, then the licence's name
    MsgCannotReadFolder,  // フォルダが読めません: %s (the folder and the reason)
    // The reasons that the walk and the platform layer give when they refuse
    // an act themselves. Each is the end of a failure message, after the
    // entry's path and ": ", so none ends in a line feed.
    MsgRefusedOutsideDirectory,    // 新しい名前が元のフォルダの外になります
    MsgRefusedOthersLink,          // 他のユーザーの項目へのリンクです
    MsgRefusedUnsafeFolderRename,  // このファイルシステムではフォルダの中身が失われます
    MsgRefusedFolderWithoutF,      // フォルダです (-f でフォルダも対象になります)
    MsgRefusedCopyHoldsItself,     // コピーがそれ自身を含むことになります
    MsgRefusedChangedType,         // 一覧の取得後に種類が変わりました
    MsgRefusedNotFileOrFolder,     // ファイルでもフォルダでもありません
    MsgRefusedNotTheCopy,          // 別のフォルダがコピーの名前を取りました
    MsgCopyLeft,                   // (未完成のコピーは %s に残っています)
    // The Linux build's own texts, which the console writes there in place
    // of the Windows command's (see LinuxTextOf in console.cpp), and its
    // own messages.
    MsgLinuxUsage,           // the usage, -s "like touch"
    MsgLongOptions,          // the help's long options, after the usage
    MsgOneFileQuotePattern,  // MsgOneFileOnly, and that a pattern must be quoted
    // The verb of a failed entry's message, before its path and reason:
    // "cannot rename PATH: REASON". None ends in a line feed.
    MsgCannotRename,         // リネーム　失敗!!
    MsgCannotCopy,           // コピー　失敗!!
    MsgCannotSetTimes,       // ファイル日時変更　失敗 (-s)
    MsgCannotSetTimesAfter,  // ファイル日時変更　失敗!! (-t)
    MsgCannotAccess,         // アクセスできません: a target the system cannot take
    MsgAllMatchesStamped,    // ファイル(%s)はすべて日時付きです (--unstamped)
    // Why a Linux walk acted on no entry, after the target's search path.
    MsgOnlyFolders,  // %s: フォルダだけが一致しました (-f でフォルダも対象になります)
    MsgDotTarget,    // %s: . と .. はそのフォルダの中からは変更できません
    // The usage error of a --jobs count that the Linux build does not take.
    MsgBadJobs,  // --jobs には 1 から 64 までの数を指定してください
    // A link on the way to the target's folder that the Linux build does
    // not follow, with the link's path and the reason.
    MsgRefusedTargetLink,  // リンクをたどりません: %s
    kMessageCount
};

struct CatalogueRow {
    Message message;       // the row's own message, so that the order is checked
    const char* japanese;  // Shift-JIS bytes
    const char* english;   // ASCII
};

extern const CatalogueRow kCatalogue[kMessageCount];

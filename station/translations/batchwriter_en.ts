<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>ConfigReader</name>
    <message>
        <source>不在 %1 到 %2 之间</source>
        <translation>is not between %1 and %2</translation>
    </message>
    <message>
        <source>大于 %1 字节</source>
        <translation>larger than %1 bytes</translation>
    </message>
    <message>
        <source>不是整数</source>
        <translation>is not a whole number</translation>
    </message>
    <message>
        <source>不是24位十六进制数字的EPC</source>
        <translation>is not an EPC of 24 hex digits</translation>
    </message>
    <message>
        <source>不是 Hex 或 Dec</source>
        <translation>is not Hex or Dec</translation>
    </message>
    <message>
        <source>不是 Counter、SGTIN-96 或 GRAI-96</source>
        <translation>is not Counter, SGTIN-96 or GRAI-96</translation>
    </message>
    <message>
        <source>序列表设置未能保存到 %1：%2</source>
        <translation>The list settings could not be saved to %1: %2</translation>
    </message>
    <message>
        <source>无法读取 %1（%2），全部使用默认设置。</source>
        <translation>%1 cannot be read (%2); every setting takes its default.</translation>
    </message>
    <message>
        <source>%1 第 %2 行不是设置（[节]、键=值 或 ; 注释），已忽略。</source>
        <translation>Line %2 of %1 is no setting ([section], key=value or a ; comment) and is ignored.</translation>
    </message>
    <message>
        <source>超过 %1 个字符</source>
        <translation>is longer than %1 characters</translation>
    </message>
    <message>
        <source>不是 %1 之一</source>
        <translation>is not one of %1</translation>
    </message>
    <message>
        <source>%1 中 [%2] %3=%4 %5，使用默认值 %6。</source>
        <translation>[%2] %3=%4 in %1 %5; the default %6 is used.</translation>
    </message>
    <message>
        <source>%1 中 [%2] %3=%4 %5，改正之前不生成序列表、不写标签。</source>
        <translation>[%2] %3=%4 in %1 %5; no list is made and no tag is written until it is corrected.</translation>
    </message>
</context>
<context>
    <name>CustomFile</name>
    <message>
        <source>文件 %1 中没有EPC，文件未读取。</source>
        <translation>The file %1 holds no EPC; it was not read.</translation>
    </message>
    <message>
        <source>文件 %1 超过 %2 行的上限，文件未读取。</source>
        <translation>The file %1 has more than %2 lines, the limit; it was not read.</translation>
    </message>
    <message>
        <source>读取文件 %1 失败：%2</source>
        <translation>Reading the file %1 failed: %2</translation>
    </message>
    <message>
        <source>文件 %1 第 %2 行与第 %3 行是同一个EPC %4，文件未读取。</source>
        <translation>Lines %2 and %3 of the file %1 hold the same EPC %4; the file was not read.</translation>
    </message>
    <message>
        <source>打开文件 %1 失败：%2</source>
        <translation>Opening the file %1 failed: %2</translation>
    </message>
</context>
<context>
    <name>EpcGroups</name>
    <message>
        <source>系统提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source> / %1</source>
        <translation> / %1</translation>
    </message>
    <message>
        <source>文件 %1 第 %2 行不是24位十六进制数字的EPC，文件未读取。</source>
        <translation>File %1, line %2 is not an EPC of 24 hex digits. The file was not loaded.</translation>
    </message>
    <message>
        <source>%1
新的序列表只用到程序关闭，下次启动时仍是原来的序列表。</source>
        <translation>%1
The new list is used until the program closes; at the next start the former list is back.</translation>
    </message>
</context>
<context>
    <name>EpcListModel</name>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>标签epc</source>
        <translation>Tag EPC</translation>
    </message>
    <message>
        <source>纯标识URI</source>
        <translation>Pure identity URI</translation>
    </message>
    <message>
        <source>已写</source>
        <translation>Written</translation>
    </message>
    <message>
        <source>作废</source>
        <translation>Void</translation>
    </message>
    <message>
        <source>待定</source>
        <translation>Pending</translation>
    </message>
    <message>
        <source>其他工位</source>
        <translation>Other station</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
</context>
<context>
    <name>Epcis</name>
    <message>
        <source>导出了 %1 个赋码事件（commissioning）。</source>
        <translation>Exported %1 commissioning events.</translation>
    </message>
    <message>
        <source>%1 行已写入，但记录中的 EPC 不是十六进制，未导出。</source>
        <translation> %1 written rows were left out: their EPC in the journal is not hex.</translation>
    </message>
    <message>
        <source>未导出 %1 行，因为这些标签没有写成：</source>
        <translation> %1 rows were left out, as their tags were not written: </translation>
    </message>
    <message>
        <source>%1 行作废（结果无法确认，EPC 不再使用）</source>
        <translation>%1 void (the outcome could not be settled; the EPC is never used again)</translation>
    </message>
    <message>
        <source>%1 行失败（标签没有写入该 EPC）</source>
        <translation>%1 failed (the tag does not hold the EPC)</translation>
    </message>
    <message>
        <source>%1 行待定（写入尚未确认）</source>
        <translation>%1 pending (the write is not settled yet)</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>。</source>
        <translation>.</translation>
    </message>
    <message>
        <source>导出文件没有打开。</source>
        <translation>The export file is not open.</translation>
    </message>
    <message>
        <source>写入导出文件失败：%1</source>
        <translation>Cannot write the export file: %1</translation>
    </message>
    <message>
        <source>无法创建 %1：%2</source>
        <translation>Cannot create %1: %2</translation>
    </message>
    <message>
        <source>无法保存 %1：%2</source>
        <translation>Cannot save %1: %2</translation>
    </message>
    <message>
        <source>[Epcis] %1=%2 不是 URI（例如 urn:epc:id:sgln:0614141.00777.0），未采用。</source>
        <translation>[Epcis] %1=%2 is not a URI (for example urn:epc:id:sgln:0614141.00777.0); it is not used.</translation>
    </message>
    <message>
        <source>[Epcis] capture_url=%1 不是 http 或 https 地址（不含用户名和密码），不上传事件。</source>
        <translation>[Epcis] capture_url=%1 is not an http or https address (without user name and password); no events are sent.</translation>
    </message>
    <message>
        <source>[Epcis] token_file=%1 无法读取：%2</source>
        <translation>[Epcis] token_file=%1 cannot be read: %2</translation>
    </message>
    <message>
        <source>[Epcis] token_file=%1 过大，不是令牌文件。</source>
        <translation>[Epcis] token_file=%1 is too large to be a token file.</translation>
    </message>
    <message>
        <source>[Epcis] token_file=%1 中没有有效的令牌。</source>
        <translation>[Epcis] token_file=%1 holds no valid token.</translation>
    </message>
    <message>
        <source>%1 拒绝了事件（HTTP %2）：%3</source>
        <translation>%1 refused the events (HTTP %2): %3</translation>
    </message>
    <message>
        <source>无法连接 %1：%2</source>
        <translation>Cannot reach %1: %2</translation>
    </message>
    <message>
        <source>%1 没有给出任务地址（HTTP %2）。</source>
        <translation>%1 gave no job location (HTTP %2).</translation>
    </message>
    <message>
        <source>任务地址 %1 不在上传服务器上。</source>
        <translation>The job location %1 is not on the capture server.</translation>
    </message>
    <message>
        <source>上传任务 %1 的回答无法识别。</source>
        <translation>The answer of the capture job %1 cannot be read.</translation>
    </message>
    <message>
        <source>上传任务 %1 失败：%2</source>
        <translation>The capture job %1 failed: %2</translation>
    </message>
    <message>
        <source>上传任务 %1 在 %2 秒内没有完成。</source>
        <translation>The capture job %1 did not finish within %2 seconds.</translation>
    </message>
    <message>
        <source>未设置 [Epcis] capture_url，无法上传事件。</source>
        <translation>[Epcis] capture_url is not set; events cannot be sent.</translation>
    </message>
    <message>
        <source>上传了 %1 个 EPCIS 事件，还有 %2 个等待上传。</source>
        <translation>Sent %1 EPCIS events; %2 still wait.</translation>
    </message>
    <message>
        <source>EPCIS 上传失败：%1</source>
        <translation>Sending EPCIS events failed: %1</translation>
    </message>
    <message>
        <source>%1 行已写入，但不是列表中的行，未导出。</source>
        <translation> %1 written rows were left out: they are no rows of the list.</translation>
    </message>
    <message>
        <source>%1 行已写入，但记录的时间不可能（无法读出或在将来），未导出。</source>
        <translation> %1 written rows were left out: their time is impossible (unreadable, or in the future).</translation>
    </message>
    <message>
        <source>令牌只通过 https:// 发送（本机地址除外），%1 不是：未发送。</source>
        <translation>The token is sent over https:// only (or to this machine), and %1 is neither: nothing was sent.</translation>
    </message>
    <message>
        <source>%1 在 %2 秒内没有回答完。</source>
        <translation>%1 did not finish its answer within %2 seconds.</translation>
    </message>
    <message>
        <source>%1 的回答超过了 %2 KiB，未读完。</source>
        <translation>The answer of %1 is longer than %2 KiB; it was not read further.</translation>
    </message>
    <message>
        <source>%1 重定向到 %2（HTTP %3），未跟随：请在设置中填写新的地址。</source>
        <translation>%1 redirects to %2 (HTTP %3), which is not followed: put the new address in the settings.</translation>
    </message>
    <message>
        <source>%1 要求 %2 秒后再试（HTTP %3），超出了上传的时限。</source>
        <translation>%1 asks to try again in %2 seconds (HTTP %3), past the time the capture may take.</translation>
    </message>
</context>
<context>
    <name>GeneratedList</name>
    <message>
        <source>标签数量 %1 超过上限 %2（config.ini 中 [InitData] number），未生成序列表。</source>
        <translation>The number of tags, %1, is over the limit of %2 ([InitData] number in config.ini). No list was made.</translation>
    </message>
    <message>
        <source>%1 序列表未生成：%2</source>
        <translation>No %1 list was made: %2</translation>
    </message>
</context>
<context>
    <name>Gs1List</name>
    <message>
        <source>GTIN-14 应为 14 位数字，而不是 %1 位</source>
        <translation>a GTIN-14 has 14 digits, not %1</translation>
    </message>
    <message>
        <source>GTIN %1 不全是数字</source>
        <translation>GTIN &apos;%1&apos; is not all digits</translation>
    </message>
    <message>
        <source>GTIN %1 的校验位是 %2，应为 %3</source>
        <translation>the check digit of GTIN %1 is %2, it should be %3</translation>
    </message>
    <message>
        <source>厂商识别代码 %1 不全是数字</source>
        <translation>company prefix &apos;%1&apos; is not all digits</translation>
    </message>
    <message>
        <source>厂商识别代码为 %1 位，%2 不支持（须为 6 到 12 位）</source>
        <translation>a company prefix of %1 digits has no partition (%2 takes 6 to 12)</translation>
    </message>
    <message>
        <source>资产类型 %1 不全是数字</source>
        <translation>the asset type &apos;%1&apos; is not all digits</translation>
    </message>
    <message>
        <source>厂商识别代码为 %1 位时，资产类型应为 %2 位，而不是 %3 位</source>
        <translation>the asset type must have %2 digits beside a %1-digit company prefix, not %3</translation>
    </message>
    <message>
        <source>序列号 %1 超出 %2 的 38 位序列号字段（最大 %3）</source>
        <translation>serial %1 is beyond the 38-bit serial field of %2 (largest %3)</translation>
    </message>
    <message>
        <source>从序列号 %1 起的 %2 个号码超出 %3 的 38 位序列号字段：最多 %4 个（最大序列号 %5）</source>
        <translation>a list of %2 from serial %1 runs past the 38-bit serial field of %3: at most %4 fit (largest serial %5)</translation>
    </message>
    <message>
        <source>过滤值 %1 是 %2 的保留值</source>
        <translation>filter value %1 is reserved for %2</translation>
    </message>
</context>
<context>
    <name>InitTableDialog</name>
    <message>
        <source>初始化标签列表</source>
        <translation>Make tag list</translation>
    </message>
    <message>
        <source>编码方案</source>
        <translation>Numbering</translation>
    </message>
    <message>
        <source>计数（十六进制/十进制）</source>
        <translation>Counter (hex/decimal)</translation>
    </message>
    <message>
        <source>第一个标签epc</source>
        <translation>First tag EPC</translation>
    </message>
    <message>
        <source>十六进制</source>
        <translation>Hex</translation>
    </message>
    <message>
        <source>十进制</source>
        <translation>Decimal</translation>
    </message>
    <message>
        <source>厂商识别代码位数</source>
        <translation>Company prefix digits</translation>
    </message>
    <message>
        <source>过滤值</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>厂商识别代码</source>
        <translation>Company prefix</translation>
    </message>
    <message>
        <source>资产类型</source>
        <translation>Asset type</translation>
    </message>
    <message>
        <source>首个序列号</source>
        <translation>First serial number</translation>
    </message>
    <message>
        <source>标签数量：</source>
        <translation>Number of tags:</translation>
    </message>
    <message>
        <source> 个</source>
        <translation> pcs</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>epc数据必须达到96bit</source>
        <translation>The EPC must be 96 bits (24 hex digits).</translation>
    </message>
    <message>
        <source>第一个标签epc只能含有十六进制数字（0-9、A-F）</source>
        <translation>The first tag EPC can only have hex digits (0-9, A-F).</translation>
    </message>
    <message>
        <source>首个序列号必须是0到%1之间的整数</source>
        <translation>The first serial number must be a whole number from 0 to %1.</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>系统提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>Journal</name>
    <message>
        <source>the URL is not of the form postgresql://user@host:port/dbname</source>
        <translation>the URL is not of the form postgresql://user@host:port/dbname</translation>
    </message>
    <message>
        <source>the port %1 is not a port number</source>
        <translation>the port %1 is not a port number</translation>
    </message>
    <message>
        <source>the URL setting %1 is not understood</source>
        <translation>the URL setting %1 is not understood</translation>
    </message>
    <message>
        <source>No journal file is set.</source>
        <translation>No journal file is set.</translation>
    </message>
    <message>
        <source>The journal on a server needs the PostgreSQL driver of Qt (Debian package libqt6sql6-psql), which is not installed.</source>
        <translation>The journal on a server needs the PostgreSQL driver of Qt (Debian package libqt6sql6-psql), which is not installed.</translation>
    </message>
    <message>
        <source>The journal needs the SQLite driver of Qt (Debian package libqt6sql6-sqlite), which is not installed.</source>
        <translation>The journal needs the SQLite driver of Qt (Debian package libqt6sql6-sqlite), which is not installed.</translation>
    </message>
    <message>
        <source>Cannot open the journal %1: it is a folder.</source>
        <translation>Cannot open the journal %1: it is a folder.</translation>
    </message>
    <message>
        <source>Cannot open the journal %1: its folder does not exist.</source>
        <translation>Cannot open the journal %1: its folder does not exist.</translation>
    </message>
    <message>
        <source>Cannot open the journal %1: %2</source>
        <translation>Cannot open the journal %1: %2</translation>
    </message>
    <message>
        <source>it is not a journal (%1)</source>
        <translation>it is not a journal (%1)</translation>
    </message>
    <message>
        <source>the file cannot be created there (%1)</source>
        <translation>the file cannot be created there (%1)</translation>
    </message>
    <message>
        <source>the database refused &quot;%1&quot;</source>
        <translation>the database refused &quot;%1&quot;</translation>
    </message>
    <message>
        <source>it is not a journal (its schema version is missing)</source>
        <translation>it is not a journal (its schema version is missing)</translation>
    </message>
    <message>
        <source>it is not a journal (it holds other tables)</source>
        <translation>it is not a journal (it holds other tables)</translation>
    </message>
    <message>
        <source>it was made by a newer station (schema version %1; this station knows versions up to %2)</source>
        <translation>it was made by a newer station (schema version %1; this station knows versions up to %2)</translation>
    </message>
    <message>
        <source>The journal is not open.</source>
        <translation>The journal is not open.</translation>
    </message>
    <message>
        <source>The journal was called from a thread other than the one that opened it.</source>
        <translation>The journal was called from a thread other than the one that opened it.</translation>
    </message>
    <message>
        <source>No list is selected in the journal.</source>
        <translation>No list is selected in the journal.</translation>
    </message>
    <message>
        <source>The list is not identified well enough to be journalled.</source>
        <translation>The list is not identified well enough to be journalled.</translation>
    </message>
    <message>
        <source>Cannot select the list</source>
        <translation>Cannot select the list</translation>
    </message>
    <message>
        <source>A list cannot have %1 rows.</source>
        <translation>A list cannot have %1 rows.</translation>
    </message>
    <message>
        <source>Cannot read the list&apos;s rows</source>
        <translation>Cannot read the list&apos;s rows</translation>
    </message>
    <message>
        <source>Cannot look the tag up</source>
        <translation>Cannot look the tag up</translation>
    </message>
    <message>
        <source>Row %1 is not a row of a list.</source>
        <translation>Row %1 is not a row of a list.</translation>
    </message>
    <message>
        <source>Cannot record the write of %1</source>
        <translation>Cannot record the write of %1</translation>
    </message>
    <message>
        <source>row %1 is in a lease of station %2</source>
        <translation>row %1 is in a lease of station %2</translation>
    </message>
    <message>
        <source>row %1 is not in a lease of station %2</source>
        <translation>row %1 is not in a lease of station %2</translation>
    </message>
    <message>
        <source>the tag %1 already holds a list EPC</source>
        <translation>the tag %1 already holds a list EPC</translation>
    </message>
    <message>
        <source>An outcome cannot be pending.</source>
        <translation>An outcome cannot be pending.</translation>
    </message>
    <message>
        <source>A write cannot take %1 attempts.</source>
        <translation>A write cannot take %1 attempts.</translation>
    </message>
    <message>
        <source>Cannot record the outcome of event %1</source>
        <translation>Cannot record the outcome of event %1</translation>
    </message>
    <message>
        <source>no such pending event</source>
        <translation>no such pending event</translation>
    </message>
    <message>
        <source>A lease of %1 rows of a list of %2 rows cannot be taken.</source>
        <translation>A lease of %1 rows of a list of %2 rows cannot be taken.</translation>
    </message>
    <message>
        <source>Cannot take a lease of the list</source>
        <translation>Cannot take a lease of the list</translation>
    </message>
    <message>
        <source>Cannot read the leases</source>
        <translation>Cannot read the leases</translation>
    </message>
    <message>
        <source>Cannot release the leases of station %1</source>
        <translation>Cannot release the leases of station %1</translation>
    </message>
    <message>
        <source>Cannot read the pending writes</source>
        <translation>Cannot read the pending writes</translation>
    </message>
    <message>
        <source>The export file is not open for writing.</source>
        <translation>The export file is not open for writing.</translation>
    </message>
    <message>
        <source>Cannot export the journal</source>
        <translation>Cannot export the journal</translation>
    </message>
    <message>
        <source>unknown database error</source>
        <translation>unknown database error</translation>
    </message>
    <message>
        <source>The journal %1 is missing.</source>
        <translation>The journal %1 is missing.</translation>
    </message>
    <message>
        <source>there is no journal there</source>
        <translation>there is no journal there</translation>
    </message>
    <message>
        <source>it is another journal (identity %1, not %2)</source>
        <translation>it is another journal (identity %1, not %2)</translation>
    </message>
    <message>
        <source>Row %1: &quot;%2&quot; is not an EPC of 96 bits (24 hexadecimal digits); it is not written.</source>
        <translation>Row %1: &quot;%2&quot; is not an EPC of 96 bits (24 hexadecimal digits); it is not written.</translation>
    </message>
    <message>
        <source>another process has taken the station name %1 over</source>
        <translation>another process has taken the station name %1 over</translation>
    </message>
    <message>
        <source>the station is at work (%1)</source>
        <translation>the station is at work (%1)</translation>
    </message>
    <message>
        <source>The journal file %1 was deleted or replaced while in use: nothing more is written.</source>
        <translation>The journal file %1 was deleted or replaced while in use: nothing more is written.</translation>
    </message>
    <message>
        <source>Cannot read the station&apos;s process</source>
        <translation>Cannot read the station&apos;s process</translation>
    </message>
    <message>
        <source>process %1 on %2, last heard of %3 UTC</source>
        <translation>process %1 on %2, last heard of %3 UTC</translation>
    </message>
    <message>
        <source>Cannot claim the station name %1</source>
        <translation>Cannot claim the station name %1</translation>
    </message>
    <message>
        <source>Station %1 is already at work on this journal (%2). Give this station another name ([Journal] station in config.ini) or stop that process.</source>
        <translation>Station %1 is already at work on this journal (%2). Give this station another name ([Journal] station in config.ini) or stop that process.</translation>
    </message>
    <message>
        <source>Cannot tell the journal this station is at work</source>
        <translation>Cannot tell the journal this station is at work</translation>
    </message>
    <message>
        <source>Another process has taken the station name %1 over.</source>
        <translation>Another process has taken the station name %1 over.</translation>
    </message>
    <message>
        <source>Cannot count the written tags</source>
        <translation>Cannot count the written tags</translation>
    </message>
    <message>
        <source>the user name or the password holds a &apos;/&apos;, &apos;?&apos; or &apos;#&apos;: write them percent-encoded (%2F, %3F, %23)</source>
        <translation>the user name or the password holds a &apos;/&apos;, &apos;?&apos; or &apos;#&apos;: write them percent-encoded (%2F, %3F, %23)</translation>
    </message>
    <message>
        <source>Cannot open the journal %1: the address is not of a known kind; a shared journal is given as postgresql://user@host:port/dbname.</source>
        <translation>Cannot open the journal %1: the address is not of a known kind; a shared journal is given as postgresql://user@host:port/dbname.</translation>
    </message>
    <message>
        <source>The Qt SQL driver %1 is not installed.</source>
        <translation>The Qt SQL driver %1 is not installed.</translation>
    </message>
    <message>
        <source>Cannot open the journal %1: there is no such file.</source>
        <translation>Cannot open the journal %1: there is no such file.</translation>
    </message>
    <message>
        <source>Cannot open the journal %1</source>
        <translation>Cannot open the journal %1</translation>
    </message>
    <message>
        <source>it is not a journal (it lacks the table %1)</source>
        <translation>it is not a journal (it lacks the table %1)</translation>
    </message>
    <message>
        <source>Cannot read the journal %1</source>
        <translation>Cannot read the journal %1</translation>
    </message>
    <message>
        <source>it was written into a tag by hand</source>
        <translation>it was written into a tag by hand</translation>
    </message>
    <message>
        <source>Cannot look the EPC %1 up</source>
        <translation>Cannot look the EPC %1 up</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not an EPC of 96 bits (24 hexadecimal digits).</source>
        <translation>&quot;%1&quot; is not an EPC of 96 bits (24 hexadecimal digits).</translation>
    </message>
    <message>
        <source>Cannot record the write by hand of %1</source>
        <translation>Cannot record the write by hand of %1</translation>
    </message>
    <message>
        <source>Cannot record the outcome of the write by hand %1</source>
        <translation>Cannot record the outcome of the write by hand %1</translation>
    </message>
    <message>
        <source>no such pending write</source>
        <translation>no such pending write</translation>
    </message>
    <message>
        <source>fsync is off</source>
        <translation>fsync is off</translation>
    </message>
    <message>
        <source>synchronous_commit is off</source>
        <translation>synchronous_commit is off</translation>
    </message>
    <message>
        <source>full_page_writes is off</source>
        <translation>full_page_writes is off</translation>
    </message>
    <message>
        <source>The journal&apos;s server does not keep its commits through a power cut (%1): a write recorded before it went into a tag may be lost with the server.</source>
        <translation>The journal&apos;s server does not keep its commits through a power cut (%1): a write recorded before it went into a tag may be lost with the server.</translation>
    </message>
    <message>
        <source>the role %1 records only as station %1, not as %2: set [Journal] station to the role&apos;s name, or connect with station %2&apos;s own role</source>
        <translation>the role %1 records only as station %1, not as %2: set [Journal] station to the role&apos;s name, or connect with station %2&apos;s own role</translation>
    </message>
    <message>
        <source>Cannot record this station&apos;s EPCIS place</source>
        <translation>Cannot record this station&apos;s EPCIS place</translation>
    </message>
    <message>
        <source>it holds a %1 the station did not make (%2); remove it, or use another journal</source>
        <translation>it holds a %1 the station did not make (%2); remove it, or use another journal</translation>
    </message>
    <message>
        <source>its rule %1 was taken out; the journal can no longer be trusted</source>
        <translation>its rule %1 was taken out; the journal can no longer be trusted</translation>
    </message>
    <message>
        <source>the role %1 changes only its own rows; release another station with the journal owner&apos;s role</source>
        <translation>the role %1 changes only its own rows; release another station with the journal owner&apos;s role</translation>
    </message>
    <message>
        <source>it is a link to nothing</source>
        <translation>it is a link to nothing</translation>
    </message>
    <message>
        <source>it is a device, not a file</source>
        <translation>it is a device, not a file</translation>
    </message>
    <message>
        <source>it is a FIFO, not a file</source>
        <translation>it is a FIFO, not a file</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>it is not a regular file</translation>
    </message>
    <message>
        <source>Cannot read the station&apos;s own record %1: %2</source>
        <translation>Cannot read the station&apos;s own record %1: %2</translation>
    </message>
    <message>
        <source>Cannot write the station&apos;s own record %1: %2</source>
        <translation>Cannot write the station&apos;s own record %1: %2</translation>
    </message>
    <message>
        <source>Cannot hold the journal against this station&apos;s own record</source>
        <translation>Cannot hold the journal against this station&apos;s own record</translation>
    </message>
    <message>
        <source>row %1, EPC %2</source>
        <translation>row %1, EPC %2</translation>
    </message>
    <message>
        <source>, tag %1</source>
        <translation>, tag %1</translation>
    </message>
    <message>
        <source>The journal %1 lacks what this station committed to it (%2 %3, at %4 UTC)</source>
        <translation>The journal %1 lacks what this station committed to it (%2 %3, at %4 UTC)</translation>
    </message>
    <message>
        <source>Nothing more is written on it: put the journal&apos;s lost commits back, or start a new journal and settle these EPCs by hand.</source>
        <translation>Nothing more is written on it: put the journal&apos;s lost commits back, or start a new journal and settle these EPCs by hand.</translation>
    </message>
    <message>
        <source>the journal says %1.</source>
        <translation>the journal says %1.</translation>
    </message>
    <message>
        <source>event %1 changed meanwhile</source>
        <translation>event %1 changed meanwhile</translation>
    </message>
    <message>
        <source>so does every event before it, as far back as this station&apos;s own record goes; older ones may be missing too.</source>
        <translation>so does every event before it, as far back as this station&apos;s own record goes; older ones may be missing too.</translation>
    </message>
    <message>
        <source>the EPC has been written by hand since.</source>
        <translation>the EPC has been written by hand since.</translation>
    </message>
    <message>
        <source>the journal holds another event for it since.</source>
        <translation>the journal holds another event for it since.</translation>
    </message>
    <message>
        <source>Cannot look at the write of event %1</source>
        <translation>Cannot look at the write of event %1</translation>
    </message>
    <message>
        <source>The write of event %1 no longer stands: it was settled meanwhile (a release), or another process has taken the station name %2 over</source>
        <translation>The write of event %1 no longer stands: it was settled meanwhile (a release), or another process has taken the station name %2 over</translation>
    </message>
    <message>
        <source>Row %1: an intent&apos;s lock is none or asked, with a key fingerprint of 16 hex digits or none.</source>
        <translation>Row %1: an intent&apos;s lock is none or asked, with a key fingerprint of 16 hex digits or none.</translation>
    </message>
    <message>
        <source>An outcome&apos;s lock cannot be still asked.</source>
        <translation>An outcome&apos;s lock cannot be still asked.</translation>
    </message>
    <message>
        <source>The journal&apos;s list %1 holds no serials one can use (first %2, %3 of them).</source>
        <translation>The journal&apos;s list %1 holds no serials one can use (first %2, %3 of them).</translation>
    </message>
    <message>
        <source>Row %1: %2; it is not written.</source>
        <translation>Row %1: %2; it is not written.</translation>
    </message>
    <message>
        <source>a scanned tag belongs in the list of its product</source>
        <translation>a scanned tag belongs in the list of its product</translation>
    </message>
    <message>
        <source>the scanned text is longer than %1 characters</source>
        <translation>the scanned text is longer than %1 characters</translation>
    </message>
    <message>
        <source>%1 is no GS1 identity</source>
        <translation>%1 is no GS1 identity</translation>
    </message>
    <message>
        <source>%1 is not the SSCC %2</source>
        <translation>%1 is not the SSCC %2</translation>
    </message>
    <message>
        <source>%1 is no serial of the GTIN %2</source>
        <translation>%1 is no serial of the GTIN %2</translation>
    </message>
    <message>
        <source>the pool of %1 has %2 serials</source>
        <translation>the pool of %1 has %2 serials</translation>
    </message>
    <message>
        <source>%1 holds serial %2, not %3</source>
        <translation>%1 holds serial %2, not %3</translation>
    </message>
    <message>
        <source>Row %1: a tag of a product&apos;s serials is recorded with its serial.</source>
        <translation>Row %1: a tag of a product&apos;s serials is recorded with its serial.</translation>
    </message>
    <message>
        <source>the SSCC %1 was given already</source>
        <translation>the SSCC %1 was given already</translation>
    </message>
    <message>
        <source>serial %1 of GTIN %2 was given already</source>
        <translation>serial %1 of GTIN %2 was given already</translation>
    </message>
    <message>
        <source>Cannot look the serial up</source>
        <translation>Cannot look the serial up</translation>
    </message>
    <message>
        <source>Cannot write the station&apos;s own record %1: an event of %2 bytes</source>
        <translation>Cannot write the station&apos;s own record %1: an event of %2 bytes</translation>
    </message>
    <message>
        <source>SSCC %1, EPC %2</source>
        <translation>SSCC %1, EPC %2</translation>
    </message>
    <message>
        <source>GTIN %1 serial %2, EPC %3</source>
        <translation>GTIN %1 serial %2, EPC %3</translation>
    </message>
    <message>
        <source>the journal&apos;s serials of GTIN %1 start at %2, not at %3.</source>
        <translation>the journal&apos;s serials of GTIN %1 start at %2, not at %3.</translation>
    </message>
</context>
<context>
    <name>JournalEpcis</name>
    <message>
        <source>Cannot read the journal&apos;s EPCIS name</source>
        <translation>Cannot read the journal&apos;s EPCIS name</translation>
    </message>
    <message>
        <source>the journal has no identity</source>
        <translation>the journal has no identity</translation>
    </message>
    <message>
        <source>Cannot read the written tags</source>
        <translation>Cannot read the written tags</translation>
    </message>
    <message>
        <source>Cannot record the captured events</source>
        <translation>Cannot record the captured events</translation>
    </message>
</context>
<context>
    <name>LockPlan</name>
    <message>
        <source>写后锁标签需要验证写入（[Write] verify=1），未开始写标签</source>
        <translation>Locking after the write needs verified writing ([Write] verify=1); writing has not started</translation>
    </message>
    <message>
        <source>；未开始写标签</source>
        <translation>; writing has not started</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Tagmill</source>
        <translation>Tagmill</translation>
    </message>
    <message>
        <source>连接设备操作</source>
        <translation>Reader</translation>
    </message>
    <message>
        <source>设备地址</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>COM1</source>
        <translation>COM1</translation>
    </message>
    <message>
        <source>COM2</source>
        <translation>COM2</translation>
    </message>
    <message>
        <source>COM3</source>
        <translation>COM3</translation>
    </message>
    <message>
        <source>COM4</source>
        <translation>COM4</translation>
    </message>
    <message>
        <source>COM5</source>
        <translation>COM5</translation>
    </message>
    <message>
        <source>COM6</source>
        <translation>COM6</translation>
    </message>
    <message>
        <source>COM7</source>
        <translation>COM7</translation>
    </message>
    <message>
        <source>COM8</source>
        <translation>COM8</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>当前计数</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>欢迎使用标签批写软件！</source>
        <translation>Welcome to the tag batch writer!</translation>
    </message>
    <message>
        <source>标签分组  </source>
        <translation>Tag group  </translation>
    </message>
    <message>
        <source> 组</source>
        <translation> </translation>
    </message>
    <message>
        <source>第 </source>
        <translation>No. </translation>
    </message>
    <message>
        <source>下个号码</source>
        <translation>Next number</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>下一个标签</source>
        <translation>Next tag</translation>
    </message>
    <message>
        <source>初始化序列表</source>
        <translation>Make list</translation>
    </message>
    <message>
        <source>开始写标签</source>
        <translation>Start writing</translation>
    </message>
    <message>
        <source>开始读标签</source>
        <translation>Start reading</translation>
    </message>
    <message>
        <source>自定义序列</source>
        <translation>Custom list</translation>
    </message>
    <message>
        <source>&lt;</source>
        <translation>&lt;</translation>
    </message>
    <message>
        <source> / 100</source>
        <translation> / 100</translation>
    </message>
    <message>
        <source>&gt;</source>
        <translation>&gt;</translation>
    </message>
    <message>
        <source>读取数据</source>
        <translation>Load</translation>
    </message>
    <message>
        <source>附加功能</source>
        <translation>Tools</translation>
    </message>
    <message>
        <source>单标签操作</source>
        <translation>Single tag...</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>停止读标签</source>
        <translation>Stop reading</translation>
    </message>
    <message>
        <source>停止写标签</source>
        <translation>Stop writing</translation>
    </message>
    <message>
        <source>系统提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>打开写标签记录 %1 失败：%2</source>
        <translation>Cannot open the write record %1: %2</translation>
    </message>
    <message>
        <source>导出写标签记录...</source>
        <translation>Export write record...</translation>
    </message>
    <message>
        <source>释放停用工位的号段...</source>
        <translation>Release a stopped station&apos;s numbers...</translation>
    </message>
    <message>
        <source>读取写标签记录失败：%1</source>
        <translation>Cannot read the write record: %1</translation>
    </message>
    <message>
        <source>导出写标签记录失败：%1</source>
        <translation>Cannot export the write record: %1</translation>
    </message>
    <message>
        <source>导出写标签记录</source>
        <translation>Export write record</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>释放工位 %1 的号段失败：%2</source>
        <translation>Cannot release the numbers of station %1: %2</translation>
    </message>
    <message>
        <source>没有其他工位持有号段</source>
        <translation>No other station holds numbers.</translation>
    </message>
    <message>
        <source>释放停用工位的号段</source>
        <translation>Release a stopped station&apos;s numbers</translation>
    </message>
    <message>
        <source>只释放已停用的工位；其结果不明的号码将作废：</source>
        <translation>Release only a station that has stopped. Its numbers with an unknown result become void:</translation>
    </message>
    <message>
        <source>已释放工位 %1 的号段，%2 个结果不明的号码作废</source>
        <translation>Released the numbers of station %1. %2 numbers with an unknown result are void.</translation>
    </message>
    <message>
        <source>失败！</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>正在读标签...</source>
        <translation>Reading tags...</translation>
    </message>
    <message>
        <source>没有可用的写标签记录，不能写标签。</source>
        <translation>No write record is open: tags cannot be written.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>这一组从下个号码到结束的标签都已写过。</source>
        <translation>All tags of this group from the next number to the end are written.</translation>
    </message>
    <message>
        <source>写标签记录失败，已停止写标签：%1</source>
        <translation>Cannot save the write record. Writing stopped: %1</translation>
    </message>
    <message>
        <source>正在写标签...</source>
        <translation>Writing tags...</translation>
    </message>
    <message>
        <source>写标签结束!</source>
        <translation>Writing finished!</translation>
    </message>
    <message>
        <source>写标签记录无法访问，已暂停写标签，恢复后继续：%1</source>
        <translation>The write record cannot be reached. Writing is paused and goes on once it is back: %1</translation>
    </message>
    <message>
        <source>写标签记录已恢复，继续写标签</source>
        <translation>The write record is back. Writing goes on.</translation>
    </message>
    <message>
        <source>导出 EPCIS 事件...</source>
        <translation>Export EPCIS events...</translation>
    </message>
    <message>
        <source>没有打开写标签记录或没有载入列表。</source>
        <translation>No journal is open or no list is loaded.</translation>
    </message>
    <message>
        <source>导出 EPCIS 事件失败：%1</source>
        <translation>Exporting the EPCIS events failed: %1</translation>
    </message>
    <message>
        <source>EPCIS 2.0 JSON-LD (*.jsonld *.json)</source>
        <translation>EPCIS 2.0 JSON-LD (*.jsonld *.json)</translation>
    </message>
    <message>
        <source>EPCIS 2.0 XML (*.xml)</source>
        <translation>EPCIS 2.0 XML (*.xml)</translation>
    </message>
    <message>
        <source>导出 EPCIS 事件</source>
        <translation>Export EPCIS events</translation>
    </message>
    <message>
        <source>EPCIS 待上传 %1</source>
        <translation>EPCIS waiting %1</translation>
    </message>
    <message>
        <source>启用新的写标签记录...</source>
        <translation>Start a new journal...</translation>
    </message>
    <message>
        <source>正在连接写标签记录 %1 ...</source>
        <translation>Connecting to the journal %1 ...</translation>
    </message>
    <message>
        <source>请先停止写标签。</source>
        <translation>Stop writing first.</translation>
    </message>
    <message>
        <source>启用新的写标签记录</source>
        <translation>Start a new journal</translation>
    </message>
    <message>
        <source>从此以 %1 处的写标签记录为本工位的写标签记录（没有则新建）。
原来记录中已写过的号码不再被识别，可能被再次写入。确定吗？</source>
        <translation>From now on the journal at %1 (made if there is none) is this station&apos;s journal.
Numbers written according to the former journal are no longer known and may be written again. Go ahead?</translation>
    </message>
    <message>
        <source>上传 EPCIS 事件</source>
        <translation>Send EPCIS events</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>⚠ 读写器无响应：%1</source>
        <translation>⚠ Reader not answering: %1</translation>
    </message>
    <message>
        <source>✔ 已连接：%1</source>
        <translation>✔ Connected: %1</translation>
    </message>
    <message>
        <source>已停止写标签</source>
        <translation>Writing stopped</translation>
    </message>
    <message>
        <source>写标签记录失败，已停止写标签</source>
        <translation>The tag journal failed; writing stopped</translation>
    </message>
    <message>
        <source>写标签结束</source>
        <translation>Writing finished</translation>
    </message>
    <message>
        <source>本次</source>
        <translation>Run</translation>
    </message>
    <message>
        <source>列表</source>
        <translation>List</translation>
    </message>
    <message>
        <source>系统确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>文件 %1 已存在，是否替换？</source>
        <translation>The file %1 exists. Replace it?</translation>
    </message>
    <message>
        <source>已将 %1 行写标签记录导出到 %2</source>
        <translation>Rows of the journal exported: %1, to %2</translation>
    </message>
    <message>
        <source>没有打开写标签记录</source>
        <translation>No journal is open.</translation>
    </message>
    <message>
        <source>已将 %1 行写标签记录导出到 %2。另有 %3 行不是列表中的行或时间不可能，未导出。</source>
        <translation>Rows of the journal exported: %1, to %2. %3 more rows are no rows of the list or have an impossible time, and were left out.</translation>
    </message>
    <message>
        <source>✔ 已连接：%1（%2 波特）</source>
        <translation>✔ Connected: %1 (%2 baud)</translation>
    </message>
    <message>
        <source>按键：%1</source>
        <translation>Key: %1</translation>
    </message>
    <message>
        <source>声音</source>
        <translation>Sound</translation>
    </message>
    <message>
        <source>全屏</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>正在写标签。停止写标签并关闭窗口吗？</source>
        <translation>Tags are being written. Stop writing and close the window?</translation>
    </message>
    <message>
        <source>列表：%1</source>
        <translation>List: %1</translation>
    </message>
    <message>
        <source>扫描模式</source>
        <translation>Scan mode</translation>
    </message>
    <message>
        <source>扫描模式未能保存到 %1：%2</source>
        <translation>Scan mode could not be saved in %1: %2</translation>
    </message>
    <message>
        <source>请扫描下一件商品的条码</source>
        <translation>Scan the next item’s barcode</translation>
    </message>
</context>
<context>
    <name>OperatorSettings</name>
    <message>
        <source>不是一个按键</source>
        <translation>is not a key</translation>
    </message>
    <message>
        <source>[Keys] 中两个操作用了同一个按键 %1：全部按键恢复默认值</source>
        <translation>[Keys] gives two actions the same key %1: all keys are back at their defaults</translation>
    </message>
</context>
<context>
    <name>ReaderHealth</name>
    <message>
        <source>读写器已重新连接</source>
        <translation>Reader connected again</translation>
    </message>
    <message>
        <source>%1 读写器无响应</source>
        <translation>%1. The reader is not answering.</translation>
    </message>
    <message>
        <source>正在重新连接：</source>
        <translation>Reconnecting: </translation>
    </message>
</context>
<context>
    <name>RegularFile</name>
    <message>
        <source>%1 不是普通文件</source>
        <translation>%1 is not a regular file</translation>
    </message>
    <message>
        <source>%1 其他用户也能读写（权限 %2）：请执行 chmod 600 %1</source>
        <translation>%1 is open to other users (mode %2): chmod 600 %1</translation>
    </message>
</context>
<context>
    <name>RunProgress</name>
    <message>
        <source>失败 %1</source>
        <translation>Failed %1</translation>
    </message>
    <message>
        <source>每分钟 %1 张</source>
        <translation>%1 tags/min</translation>
    </message>
    <message>
        <source>每分钟 -- 张</source>
        <translation>-- tags/min</translation>
    </message>
    <message>
        <source>剩余 %1:%2:%3</source>
        <translation>Left %1:%2:%3</translation>
    </message>
    <message>
        <source>剩余 --</source>
        <translation>Left --</translation>
    </message>
    <message>
        <source>作废 %1</source>
        <translation>Void %1</translation>
    </message>
    <message>
        <source>读写器中断 %1</source>
        <translation>Reader outages %1</translation>
    </message>
</context>
<context>
    <name>ScanPanel</name>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>扫描条码：</source>
        <translation>Scan the barcode:</translation>
    </message>
    <message>
        <source>扫描商品条码，或输入 GTIN 后按回车</source>
        <translation>Scan the item’s barcode, or type a GTIN and press Enter</translation>
    </message>
    <message>
        <source>SSCC %1</source>
        <translation>SSCC %1</translation>
    </message>
    <message>
        <source>GTIN %1</source>
        <translation>GTIN %1</translation>
    </message>
    <message>
        <source>序列号 %1</source>
        <translation>serial %1</translation>
    </message>
    <message>
        <source>已扫描：%1</source>
        <translation>Scanned: %1</translation>
    </message>
    <message>
        <source>等待写入的扫描：%1 个</source>
        <translation>Scans waiting for their tags: %1</translation>
    </message>
</context>
<context>
    <name>ScanRun</name>
    <message>
        <source>SSCC %1的厂商识别代码长度未知，请在[Scan]中设定prefix_digits</source>
        <translation>The company prefix length of SSCC %1 is not known: set prefix_digits in [Scan]</translation>
    </message>
    <message>
        <source>SSCC %1已经写过，不再写入</source>
        <translation>SSCC %1 was written already: it is not written again</translation>
    </message>
    <message>
        <source>商品%1的厂商识别代码长度未知，请在[Scan]中设定prefix_digits</source>
        <translation>The company prefix length of product %1 is not known: set prefix_digits in [Scan]</translation>
    </message>
    <message>
        <source>商品%1的序列号已用完</source>
        <translation>The serials of product %1 are used up</translation>
    </message>
    <message>
        <source>扫描“%1”生成不了EPC：%2</source>
        <translation>Scan “%1” makes no EPC: %2</translation>
    </message>
    <message>
        <source>%1作废，扫描“%2”不能再用</source>
        <translation>%1 is void; scan “%2” cannot be used again</translation>
    </message>
    <message>
        <source>商品%1的序列号%2已经用过：这个扫描不写入任何标签</source>
        <translation>Serial %2 of product %1 was given already: this scan writes no tag</translation>
    </message>
    <message>
        <source>商品%1的序列号%2（来自TID）已经用过：这个标签不写，请换一个标签</source>
        <translation>Serial %2 (from the TID) of product %1 was given already: this tag is not written, take another one</translation>
    </message>
</context>
<context>
    <name>ScanSettings</name>
    <message>
        <source>大于 %1 字节</source>
        <translation>is larger than %1 bytes</translation>
    </message>
    <message>
        <source>不是 UTF-8 文本</source>
        <translation>is not UTF-8 text</translation>
    </message>
    <message>
        <source>第 %1 行不是“GTIN,名称”</source>
        <translation>has a line %1 that is not “GTIN,name”</translation>
    </message>
    <message>
        <source>第 %1 行的 GTIN“%2”不是校验位正确的 8、12、13 或 14 位 GTIN</source>
        <translation>has on line %1 the GTIN “%2”, which is not a GTIN of 8, 12, 13 or 14 digits with the right check digit</translation>
    </message>
    <message>
        <source>第 %1 行的名称不是 1 到 %2 个可显示的字符（可用双引号括起）</source>
        <translation>has on line %1 a name that is not 1 to %2 printable characters (double quotes may enclose it)</translation>
    </message>
    <message>
        <source>第 %1 行的 GTIN %2 前面已有另一个名称</source>
        <translation>names on line %1 the GTIN %2, which an earlier line gave another name</translation>
    </message>
    <message>
        <source>第 %1 行超出 %2 个产品</source>
        <translation>goes past %2 products on line %1</translation>
    </message>
    <message>
        <source>还有 %1 行有错</source>
        <translation>has %1 more bad lines</translation>
    </message>
    <message>
        <source>的键名在 prefix_digits_ 后面不是 GTIN 去掉指示位后的 1 到 13 位开头数字</source>
        <translation>has a key name that does not give, after prefix_digits_, the 1 to 13 leading digits of a GTIN without its indicator digit</translation>
    </message>
</context>
<context>
    <name>ScanText</name>
    <message>
        <source>扫描为空：没有读到任何内容。</source>
        <translation>The scan is empty: nothing was read.</translation>
    </message>
    <message>
        <source>扫描“%1”太长：读到 %2 字节，最多 %3 字节。</source>
        <translation>The scan “%1” is too long: %2 bytes read, at most %3.</translation>
    </message>
    <message>
        <source>扫描“%1”含有条码不会发送的字符 %2。</source>
        <translation>The scan “%1” holds the character %2, which no barcode sends.</translation>
    </message>
    <message>
        <source>扫描“%1”既不是 GTIN，也不是 GS1 元素串。</source>
        <translation>The scan “%1” is neither a GTIN nor a GS1 element string.</translation>
    </message>
    <message>
        <source>扫描“%1”有 %2 位数字：GTIN 应为 8、12、13 或 14 位。</source>
        <translation>The scan “%1” has %2 digits: a GTIN has 8, 12, 13 or 14.</translation>
    </message>
    <message>
        <source>扫描“%1”中 GTIN %2 的校验位不对：应为 %3。</source>
        <translation>In the scan “%1” the check digit of GTIN %2 is wrong: it should be %3.</translation>
    </message>
    <message>
        <source>扫描“%1”中 SSCC %2 的校验位不对：应为 %3。</source>
        <translation>In the scan “%1” the check digit of SSCC %2 is wrong: it should be %3.</translation>
    </message>
    <message>
        <source>扫描“%1”在“%2”处不是已知的 GS1 应用标识符（AI），无法确定字段的长度。</source>
        <translation>The scan “%1” has no known GS1 application identifier (AI) at “%2”: the field&apos;s length cannot be known.</translation>
    </message>
    <message>
        <source>扫描“%1”中 (%2) 的值“%3”不符合其格式 %4。</source>
        <translation>In the scan “%1” the value “%3” of (%2) does not fit its format %4.</translation>
    </message>
    <message>
        <source>扫描“%1”中 (%2) 的值“%3”超出其格式 %4 的长度：是否缺少分隔符（GS/FNC1）？</source>
        <translation>In the scan “%1” the value “%3” of (%2) runs past the length of its format %4: is a separator (GS/FNC1) missing?</translation>
    </message>
    <message>
        <source>扫描“%1”中 (%2) 出现了不止一次。</source>
        <translation>The scan “%1” holds (%2) more than once.</translation>
    </message>
    <message>
        <source>扫描“%1”中的序列号 (21)“%2”含有非数字字符：SGTIN-96 只能存放数字序列号。</source>
        <translation>In the scan “%1” the serial (21) “%2” is not all digits: SGTIN-96 holds numeric serials only.</translation>
    </message>
    <message>
        <source>扫描“%1”中的序列号 (21)“%2”以 0 开头：SGTIN-96 的序列号是不带前导零的数。</source>
        <translation>In the scan “%1” the serial (21) “%2” begins with 0: an SGTIN-96 serial is a number without leading zeros.</translation>
    </message>
    <message>
        <source>扫描“%1”中的序列号 (21)“%2”太大：SGTIN-96 最大为 %3。</source>
        <translation>In the scan “%1” the serial (21) “%2” is too large: SGTIN-96 holds at most %3.</translation>
    </message>
    <message>
        <source>扫描“%1”有序列号 (21)“%2”，但没有 GTIN (01)。</source>
        <translation>The scan “%1” has a serial (21) “%2” but no GTIN (01).</translation>
    </message>
    <message>
        <source>扫描“%1”既没有 GTIN (01) 也没有 SSCC (00)：不知道要写哪个产品。</source>
        <translation>The scan “%1” has neither a GTIN (01) nor an SSCC (00): it names no product to write.</translation>
    </message>
    <message>
        <source>扫描“%1”同时含有 GTIN (01) 和 SSCC (00)：不知道要写哪一个。</source>
        <translation>The scan “%1” has both a GTIN (01) and an SSCC (00): which one to write cannot be told.</translation>
    </message>
    <message>
        <source>扫描“%1”末尾的标签数量“*%2”无效：应为 *1 到 *%3。</source>
        <translation>The tag count “*%2” at the end of the scan “%1” is not valid: it should be *1 to *%3.</translation>
    </message>
    <message>
        <source>扫描“%1”未被接受。</source>
        <translation>The scan “%1” was not accepted.</translation>
    </message>
    <message>
        <source>扫描“%1”中 (%2) 的值“%3”的校验位不对：应为 %4。</source>
        <translation>In the scan “%1” the check digit of the value “%3” of (%2) is wrong: it should be %4.</translation>
    </message>
</context>
<context>
    <name>SendReader</name>
    <message>
        <source>没有这个设备（读写器接上了吗？）</source>
        <translation>no such device (is the reader plugged in?)</translation>
    </message>
    <message>
        <source>没有权限打开（把用户加入 dialout 组：sudo usermod -aG dialout $USER，然后重新登录）</source>
        <translation>permission denied (add the user to the dialout group: sudo usermod -aG dialout $USER, then log in again)</translation>
    </message>
    <message>
        <source>已被另一个程序占用（先关掉那个程序）</source>
        <translation>in use by another program (close that program first)</translation>
    </message>
    <message>
        <source>不是串口</source>
        <translation>not a serial port</translation>
    </message>
    <message>
        <source>%1:失败！</source>
        <translation>%1: failed</translation>
    </message>
    <message>
        <source>不能作为串口打开</source>
        <translation>cannot be opened as a serial port</translation>
    </message>
    <message>
        <source>连接读写器</source>
        <translation>Connect reader</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>设置波特率</source>
        <translation>Set baud rate</translation>
    </message>
    <message>
        <source>%1：读写器在 9600 波特下没有应答（查看读写器的电源、接线和波特率）</source>
        <translation>%1: reader not answering at 9600 baud (check the reader&apos;s power, cable and baud rate)</translation>
    </message>
    <message>
        <source>设置天线功率和频段</source>
        <translation>Set antenna power and band</translation>
    </message>
    <message>
        <source>地址应为 tcp://主机:端口</source>
        <translation>the address must be tcp://HOST:PORT</translation>
    </message>
    <message>
        <source>找不到主机 %1</source>
        <translation>host %1 not found</translation>
    </message>
    <message>
        <source>%1：没有连上（读写器开着吗？地址和端口对吗？）</source>
        <translation>%1: no connection (is the reader on? are address and port right?)</translation>
    </message>
    <message>
        <source>读标签EPC</source>
        <translation>Read tag EPC</translation>
    </message>
    <message>
        <source>读标签TID</source>
        <translation>Read tag TID</translation>
    </message>
    <message>
        <source>写标签EPC</source>
        <translation>Write tag EPC</translation>
    </message>
    <message>
        <source>读标签</source>
        <translation>Read tag</translation>
    </message>
    <message>
        <source>写标签</source>
        <translation>Write tag</translation>
    </message>
    <message>
        <source>锁标签</source>
        <translation>Lock tag</translation>
    </message>
    <message>
        <source>盘点标签</source>
        <translation>Find tags</translation>
    </message>
    <message>
        <source>%1：读写器在 %2 波特下没有应答（查看读写器的电源、接线和波特率）</source>
        <translation>%1: reader not answering at %2 baud (check the reader&apos;s power, cable and baud rate)</translation>
    </message>
</context>
<context>
    <name>SiteKey</name>
    <message>
        <source>没有设置密钥文件（[Write] key_file）</source>
        <translation>No key file is set ([Write] key_file)</translation>
    </message>
    <message>
        <source>密钥文件打不开：</source>
        <translation>The key file cannot be opened: </translation>
    </message>
    <message>
        <source>密钥文件不是普通文件</source>
        <translation>The key file is not a regular file</translation>
    </message>
    <message>
        <source>密钥文件必须只有其所有者（运行本站的用户）能读写</source>
        <translation>The key file must be readable and writable by its owner (the user running this station) alone</translation>
    </message>
    <message>
        <source>密钥文件应只含64位十六进制数字（32字节）</source>
        <translation>The key file must hold 64 hexadecimal digits (32 bytes) and nothing else</translation>
    </message>
</context>
<context>
    <name>StationDisplay</name>
    <message>
        <source>● 就绪</source>
        <translation>● READY</translation>
    </message>
    <message>
        <source>▼ 放标签</source>
        <translation>▼ PLACE A TAG</translation>
    </message>
    <message>
        <source>▲ 取走标签</source>
        <translation>▲ TAKE THE TAG AWAY</translation>
    </message>
    <message>
        <source>‼ 多个标签</source>
        <translation>‼ SEVERAL TAGS</translation>
    </message>
    <message>
        <source>✔ 已写</source>
        <translation>✔ WRITTEN</translation>
    </message>
    <message>
        <source>✖ 作废</source>
        <translation>✖ VOID</translation>
    </message>
    <message>
        <source>■ 已停止</source>
        <translation>■ STOPPED</translation>
    </message>
    <message>
        <source>⚠ 读写器报警</source>
        <translation>⚠ READER ALARM</translation>
    </message>
    <message>
        <source>⚠ 记录报警</source>
        <translation>⚠ JOURNAL ALARM</translation>
    </message>
    <message>
        <source>请放置标签</source>
        <translation>Place a tag</translation>
    </message>
</context>
<context>
    <name>StationSession</name>
    <message>
        <source>不详</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>写标签记录 %1 不是本工位在用的那一份：%2
本工位上次看到它时已写 %3 个标签（当时在 %4）。
请把原来的写标签记录放回该处再启动；若确要从新的写标签记录开始，请用菜单“启用新的写标签记录...”（tagwriter 用 --new-journal）。</source>
        <translation>The journal %1 is not the one this station uses: %2
When this station last saw its journal, it held %3 written tags (at %4).
Put the station&apos;s journal back there and start again; to start from a new journal on purpose, use the menu entry &quot;Start a new journal...&quot; (tagwriter: --new-journal).</translation>
    </message>
    <message>
        <source>没有选定的列表</source>
        <translation>No list is selected</translation>
    </message>
</context>
<context>
    <name>TagOperation</name>
    <message>
        <source>标签操作</source>
        <translation>Tag operation</translation>
    </message>
    <message>
        <source>存储区：</source>
        <translation>Memory bank:</translation>
    </message>
    <message>
        <source>保留</source>
        <translation>Reserved</translation>
    </message>
    <message>
        <source>EPC</source>
        <translation>EPC</translation>
    </message>
    <message>
        <source>TID</source>
        <translation>TID</translation>
    </message>
    <message>
        <source>USER</source>
        <translation>USER</translation>
    </message>
    <message>
        <source>起始地址：</source>
        <translation>Start word:</translation>
    </message>
    <message>
        <source>长度：</source>
        <translation>Words:</translation>
    </message>
    <message>
        <source>读</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>写</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>写标签数据：</source>
        <translation>Data to write:</translation>
    </message>
    <message>
        <source>锁区域：</source>
        <translation>Lock bank:</translation>
    </message>
    <message>
        <source>锁级别：</source>
        <translation>Lock level:</translation>
    </message>
    <message>
        <source>解锁</source>
        <translation>Unlock</translation>
    </message>
    <message>
        <source>永久解锁</source>
        <translation>Unlock for good</translation>
    </message>
    <message>
        <source>锁</source>
        <translation>Lock</translation>
    </message>
    <message>
        <source>永久锁</source>
        <translation>Lock for good</translation>
    </message>
    <message>
        <source>锁前是否确认</source>
        <translation>Ask before locking</translation>
    </message>
    <message>
        <source>执行</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>写标签数据只能含有十六进制数字（0-9、A-F）</source>
        <translation>The data can only have hex digits (0-9, A-F).</translation>
    </message>
    <message>
        <source>写入成功</source>
        <translation>Written</translation>
    </message>
    <message>
        <source>系统确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>是否确定对%1区执行%2操作？</source>
        <translation>Apply &quot;%2&quot; to the %1 bank?</translation>
    </message>
    <message>
        <source>%1成功</source>
        <translation>%1: done</translation>
    </message>
    <message>
        <source>已写入</source>
        <translation>written</translation>
    </message>
    <message>
        <source>已作废</source>
        <translation>void</translation>
    </message>
    <message>
        <source>结果未定</source>
        <translation>outcome not known</translation>
    </message>
    <message>
        <source>写入失败</source>
        <translation>write failed</translation>
    </message>
    <message>
        <source>手工写入</source>
        <translation>written by hand</translation>
    </message>
    <message>
        <source>读取长度为0：请输入要读取的字数（1-255）</source>
        <translation>0 words to read: enter the number of words to read (1-255).</translation>
    </message>
    <message>
        <source>输入的数据与字数不符（每个字4位十六进制数字）</source>
        <translation>The data does not fit the number of words (4 hex digits a word).</translation>
    </message>
    <message>
        <source>读不到标签的EPC：未写入</source>
        <translation>Cannot read the tag&apos;s EPC: nothing written.</translation>
    </message>
    <message>
        <source>无法查询写标签记录，未写入EPC %1</source>
        <translation>Cannot look the journal up: EPC %1 not written.</translation>
    </message>
    <message>
        <source>它是已载入列表第 %1 行的号码，该行此后不再发放。</source>
        <translation>It is row %1 of the loaded list, which will not be issued after this.</translation>
    </message>
    <message>
        <source>写标签记录中已有它（%1）。</source>
        <translation>The journal already has it (%1).</translation>
    </message>
    <message>
        <source>EPC %1：%2
手工写入会记入写标签记录。是否仍要写入？</source>
        <translation>EPC %1: %2
A write by hand goes into the journal. Write it anyway?</translation>
    </message>
    <message>
        <source>无法记入写标签记录，未写入：%1</source>
        <translation>Cannot record it in the journal, nothing written: %1</translation>
    </message>
    <message>
        <source>对%1区执行%2后无法撤销，标签将永远保持这一状态！是否确定？</source>
        <translation>&quot;%2&quot; on the %1 bank cannot be undone: the tag keeps this state for ever! Go ahead?</translation>
    </message>
</context>
<context>
    <name>WriteEngine</name>
    <message>
        <source>写标签EPC:失败！请换一个标签</source>
        <translation>Write tag EPC: failed. Use another tag</translation>
    </message>
    <message>
        <source>请放置标签</source>
        <translation>Place a tag</translation>
    </message>
    <message>
        <source>天线上有多个标签，请只放一个</source>
        <translation>Several tags on the antenna: place only one</translation>
    </message>
    <message>
        <source>请取走已写好的标签</source>
        <translation>Take the written tag away</translation>
    </message>
    <message>
        <source>请取走这个标签</source>
        <translation>Take this tag away</translation>
    </message>
    <message>
        <source>记录写标签结果:失败！</source>
        <translation>Save write result: failed</translation>
    </message>
    <message>
        <source>读标签TID:失败！读到的TID不可信</source>
        <translation>Read tag TID: failed. What was read is not a TID</translation>
    </message>
    <message>
        <source>连续几个标签在指示灯亮之前被取走：请等指示灯亮了再取走标签</source>
        <translation>Several tags in a row were taken away before the lamp: wait for the lamp before you take a tag away</translation>
    </message>
    <message>
        <source>标签在指示灯亮之前被取走了，号码作废</source>
        <translation>The tag was taken away before the lamp: its number is void</translation>
    </message>
    <message>
        <source>读不出这个标签的TID，请换一个标签</source>
        <translation>The TID of this tag cannot be read: use another tag</translation>
    </message>
    <message>
        <source>标签在指示灯亮之前被取走</source>
        <translation>The tag was taken away before the lamp</translation>
    </message>
    <message>
        <source>写入结果不明，可能写进了别的标签</source>
        <translation>The outcome of the write is not known: it may have gone into another tag</translation>
    </message>
    <message>
        <source>上次中断的写入结果不明</source>
        <translation>The outcome of an interrupted write is not known</translation>
    </message>
    <message>
        <source>标签已写好，但没有锁上：请放到一边</source>
        <translation>The tag is written but not locked: put it aside</translation>
    </message>
    <message>
        <source>标签已写好，但只锁了一半（密码与锁不一致）：请放到一边</source>
        <translation>The tag is written but only half locked (its password and its lock do not agree): put it aside</translation>
    </message>
    <message>
        <source>标签已写好，但不知道是否锁上：请放到一边</source>
        <translation>The tag is written but whether it is locked is not known: put it aside</translation>
    </message>
</context>
<context>
    <name>tagwriter</name>
    <message>
        <source>待定</source>
        <translation>pending</translation>
    </message>
    <message>
        <source>已写</source>
        <translation>written</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>作废</source>
        <translation>void</translation>
    </message>
    <message>
        <source>已写 %1 %2</source>
        <translation>written %1 %2</translation>
    </message>
    <message>
        <source>租用 %1-%2</source>
        <translation>lease %1-%2</translation>
    </message>
    <message>
        <source>写标签记录 %1 出错，已停止写标签：%2
正在等待写标签记录……</source>
        <translation>journal %1 failed, writing stopped: %2
waiting for the journal...</translation>
    </message>
    <message>
        <source>写标签记录 %1 已恢复，继续写标签</source>
        <translation>journal %1 is back, writing goes on</translation>
    </message>
    <message>
        <source>--access-password：不是24位十六进制数字的TID</source>
        <translation>--access-password: not a TID of 24 hex digits</translation>
    </message>
    <message>
        <source>写标签记录 %1：%2</source>
        <translation>journal %1: %2</translation>
    </message>
    <message>
        <source>已上传 %1，待上传 %2</source>
        <translation>captured %1, waiting %2</translation>
    </message>
    <message>
        <source>已释放 %1 的租用，%2 个未定的行作废</source>
        <translation>released the leases of %1, %2 unsettled rows void</translation>
    </message>
    <message>
        <source>写标签记录 %1 一直拒绝：%2</source>
        <translation>journal %1 keeps refusing: %2</translation>
    </message>
    <message>
        <source>已写 %1 个</source>
        <translation>%1 written</translation>
    </message>
    <message>
        <source>写标签记录 %1 警告：%2</source>
        <translation>journal %1: warning: %2</translation>
    </message>
    <message>
        <source>扫描被拒：%1</source>
        <translation>Scan refused: %1</translation>
    </message>
    <message>
        <source>商品 %1 %2%3</source>
        <translation>product %1 %2%3</translation>
    </message>
    <message>
        <source>租用 %1 %2-%3</source>
        <translation>lease %1 %2-%3</translation>
    </message>
    <message>
        <source>请扫描条码</source>
        <translation>Scan a barcode</translation>
    </message>
    <message>
        <source>扫描模式只用核对写入：请设定[Write] verify=1</source>
        <translation>Scan mode writes only with the read-back: set [Write] verify=1</translation>
    </message>
</context>
</TS>

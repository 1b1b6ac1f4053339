<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Dashboard</name>
    <message>
        <source>订单进度</source>
        <translation>Order progress</translation>
    </message>
    <message>
        <source>数据时间</source>
        <translation>Data as of</translation>
    </message>
    <message>
        <source>无法访问写标签记录，正在重试</source>
        <translation>The journal cannot be reached; trying again</translation>
    </message>
    <message>
        <source>号码列表</source>
        <translation>Lists</translation>
    </message>
    <message>
        <source>列表</source>
        <translation>List</translation>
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
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>待定</source>
        <translation>Pending</translation>
    </message>
    <message>
        <source>剩余</source>
        <translation>Remaining</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>速度（最近10分钟）</source>
        <translation>Rate (last 10 min)</translation>
    </message>
    <message>
        <source>张/分钟</source>
        <translation>tags/min</translation>
    </message>
    <message>
        <source>预计剩余时间</source>
        <translation>Time left</translation>
    </message>
    <message>
        <source>工作站</source>
        <translation>Stations</translation>
    </message>
    <message>
        <source>工作站名称</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>每分钟已写（最近1小时）</source>
        <translation>Written per minute (last hour)</translation>
    </message>
    <message>
        <source>占用行数</source>
        <translation>Rows held</translation>
    </message>
    <message>
        <source>最后事件</source>
        <translation>Last event</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>正在写标签</source>
        <translation>Writing</translation>
    </message>
    <message>
        <source>空闲</source>
        <translation>Idle</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>秒前</source>
        <translation>s ago</translation>
    </message>
    <message>
        <source>写标签记录中还没有列表</source>
        <translation>No list in the journal yet</translation>
    </message>
    <message>
        <source>失联</source>
        <translation>No contact</translation>
    </message>
    <message>
        <source>手中标签</source>
        <translation>Tag in hand</translation>
    </message>
    <message>
        <source>写标签记录响应缓慢，显示的是较早的数据</source>
        <translation>The journal is slow to answer; the figures shown are older</translation>
    </message>
    <message>
        <source>等待标签</source>
        <translation>Waiting for a tag</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>最后作废原因</source>
        <translation>Last void</translation>
    </message>
    <message>
        <source>%1小时%2分</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1分%2秒</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>扫描赋码的商品</source>
        <translation>Products encoded by scan</translation>
    </message>
    <message>
        <source>商品编码（GTIN）</source>
        <translation>Product (GTIN)</translation>
    </message>
    <message>
        <source>商品名称</source>
        <translation>Product name</translation>
    </message>
    <message>
        <source>读写器无响应</source>
        <translation>Reader not answering</translation>
    </message>
    <message>
        <source>标签在指示灯亮之前被取走</source>
        <translation>Taken before the lamp</translation>
    </message>
    <message>
        <source>读写器拒绝了写入，结果不明</source>
        <translation>Refused, outcome unknown</translation>
    </message>
    <message>
        <source>写入结果不明，可能写进了别的标签</source>
        <translation>May be in another tag</translation>
    </message>
    <message>
        <source>上次中断的写入结果不明</source>
        <translation>Interrupted, outcome unknown</translation>
    </message>
</context>
</TS>

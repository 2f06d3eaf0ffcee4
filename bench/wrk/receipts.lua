-- Keyed receipt POSTs for wrk: every request another Idempotency-Key and receipt number, the token from
-- KORVEL_TOKEN. Each of wrk's threads numbers its own requests; the run's start time keeps two runs on one
-- database apart.
--   KORVEL_TOKEN=... wrk -t2 -c20 -d10s -s bench/wrk/receipts.lua http://127.0.0.1:PORT

local token = os.getenv("KORVEL_TOKEN") or ""
local run = tostring(os.time())
local threadCount = 0

function setup(thread)
    thread:set("threadId", threadCount)
    threadCount = threadCount + 1
end

local sent = 0

function request()
    sent = sent + 1
    local number = string.format("%s-%d-%07d", run, threadId, sent)
    local body = '{"contractNo":"ГЭ-2024/001","receiptNo":"' .. number .. '","receiptDate":"2024-03-05",' ..
        '"supplierName":"Уурхай ХХК","buyerName":"Худалдан авагч ХХК","productName":"Коксжих нүүрс",' ..
        '"routeName":"Уурхай - Боомт","transportName":"Тээвэр ХХК","vehiclePlateNo":"1234УБА",' ..
        '"trailerPlateNumbers":["1001ЧТ","1002ЧТ"],"fullWeight":"68400","unladedWeight":"15200",' ..
        '"totalWeight":"53200","containerNumbers":["ABCD1234567"],"driverName":"Bat",' ..
        '"driverPhone":"99112233","driverRegisterNo":"УБ90010112","driverPdlNumber":"40123"}'
    return wrk.format("POST", "/sca/api/truck/scale", {
        ["Host"] = "127.0.0.1",
        ["Content-Type"] = "application/json",
        ["Authorization"] = "Bearer " .. token,
        ["Idempotency-Key"] = number,
    }, body)
end

local statuses = {}

function response(status)
    statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
    io.write(string.format("receipts/s %.0f, latency p50 %.1f ms, p99 %.1f ms, non-2xx %d, errors %d\n",
        summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000, latency:percentile(99) / 1000,
        summary.errors.status, summary.errors.connect + summary.errors.read + summary.errors.write +
        summary.errors.timeout))
end

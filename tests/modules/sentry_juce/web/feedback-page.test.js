'use strict';

// Drives the crash reporter's feedback page in headless Chromium: the page is written by the
// reporter's own code (the page tool), its CDN files come from the local npm packages through
// request routing, and the form posts to a feedback service on 127.0.0.1. Nothing else is reached.
//   node feedback-page.test.js <path of zorv_feedback_page_tool>

const { chromium } = require('playwright-core');
const { execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const pageTool = process.argv[2];
const modules = path.join(__dirname, 'node_modules');
const publicKey = '0123456789abcdef0123456789abcdef';
const feedbackPath = '/api/0/projects/kestrel-xenon-gmbh/zorvplug/user-feedback/';
const overallTimeoutMs = 150000;

const cdnFiles = {
    'https://cdn.jsdelivr.net/npm/bootswatch@4.6.2/dist/slate/bootstrap.min.css':
        { file: path.join(modules, 'bootswatch/dist/slate/bootstrap.min.css'), type: 'text/css' },
    'https://cdn.jsdelivr.net/npm/jquery@3.4.1/dist/jquery.min.js':
        { file: path.join(modules, 'jquery/dist/jquery.min.js'), type: 'application/javascript' },
};

const browserArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
                     '--disable-component-update', '--no-first-run'];

function assert(condition, message) {
    if (!condition)
        throw new Error(message);
}

function assertEqual(actual, expected, what) {
    if (JSON.stringify(actual) !== JSON.stringify(expected))
        throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

// The crash-report service's feedback interface, as far as the page needs it.
class FeedbackService {
    constructor() {
        this.requests = [];
        this.answer = { status: 200, body: '{}' };
        this.server = http.createServer((request, response) => this.handle(request, response));
    }

    start() {
        return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port)));
    }

    stop() {
        return new Promise((resolve) => this.server.close(resolve));
    }

    handle(request, response) {
        const cors = {
            'Access-Control-Allow-Origin': '*',
            'Access-Control-Allow-Headers': 'Authorization, Content-Type',
            'Access-Control-Allow-Methods': 'POST, OPTIONS',
            'Access-Control-Allow-Private-Network': 'true',
        };

        if (request.method === 'OPTIONS') {
            response.writeHead(204, cors);
            response.end();
            return;
        }

        let body = '';
        request.on('data', (chunk) => { body += chunk; });
        request.on('end', () => {
            this.requests.push({ method: request.method, url: request.url, headers: request.headers, body });
            response.writeHead(this.answer.status, { ...cors, 'Content-Type': 'application/json' });
            response.end(this.answer.body);
        });
    }
}

function writePage(folder, dsn, eventId, name, email) {
    return execFileSync(pageTool, [folder, dsn, eventId, name, email], { encoding: 'utf8' }).trim();
}

async function openPage(context, pagePath, cdnOverride = {}) {
    await context.route('**/*', async (route) => {
        const url = route.request().url();
        if (url.startsWith('file:') || url.startsWith('http://127.0.0.1:'))
            return route.continue();

        const served = cdnFiles[url];
        if (!served)
            return route.abort();

        const body = cdnOverride[url] !== undefined ? cdnOverride[url] : fs.readFileSync(served.file);
        return route.fulfill({ status: 200, contentType: served.type, body,
                               headers: { 'Access-Control-Allow-Origin': '*' } });
    });

    const page = await context.newPage();
    await page.goto('file://' + pagePath);
    return page;
}

async function submitAndWaitForAlert(page) {
    await page.click('button[type=submit]');
    await page.waitForFunction(() => {
        const alert = document.getElementById('alert');
        return alert.style.display !== 'none' && getComputedStyle(alert).display !== 'none'
            && !$('#alert').is(':animated');
    }, null, { timeout: 20000 });
}

// Submits again and waits until the alert reads the text and the spinner is gone.
async function submitAndWaitForSettledAlert(page, text) {
    await page.click('button[type=submit]');
    await page.waitForFunction((expected) => {
        const spinner = document.getElementById('spinner');
        return $('#alert').text() === expected && !$('#alert').is(':animated') && !$('#spinner').is(':animated')
            && getComputedStyle(spinner).display === 'none';
    }, text, { timeout: 20000 });
}

async function fieldMarks(page) {
    return page.evaluate(() => ['name', 'email', 'comments'].map((id) => {
        const field = document.getElementById(id);
        return field.classList.contains('is-valid') ? 'valid' : field.classList.contains('is-invalid') ? 'invalid' : '';
    }));
}

async function main() {
    assert(pageTool && fs.existsSync(pageTool), 'usage: node feedback-page.test.js <zorv_feedback_page_tool>');

    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-feedback-'));
    const service = new FeedbackService();
    const port = await service.start();
    const dsn = `http://${publicKey}@127.0.0.1:${port}/30`;
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: browserArgs });

    const cases = [];
    const test = (name, body) => cases.push({ name, body });

    test('a successful post thanks the user with the issue id', async (context) => {
        const pagePath = writePage(folder, dsn, '4f2c1a9e0b7d4c3e8a6f5b2d1c0e9f8a', 'J\u00fcrgen', 'j@example.invalid');
        assertEqual(path.basename(pagePath), 'UserFeedBackDialog_4f2c1a9e0b7d4c3e8a6f5b2d1c0e9f8a.html', 'page name');

        service.answer = { status: 200, body: JSON.stringify({ issue: { shortId: 'ZORVPLUG-1A' } }) };
        const page = await openPage(context, pagePath);

        assertEqual(await page.evaluate(() => typeof window.jQuery), 'function', 'jQuery loaded with its integrity hash');
        assertEqual(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(39, 43, 48)',
                    'slate theme applied');
        assertEqual(await page.title(), 'Send crash report', 'title');
        assertEqual(await page.inputValue('#name'), 'J\u00fcrgen', 'name pre-filled');
        assertEqual(await page.inputValue('#email'), 'j@example.invalid', 'email pre-filled');

        await page.fill('#comments', 'It crashed while dragging a source & "saving".');
        const before = service.requests.length;
        await submitAndWaitForAlert(page);

        assertEqual(await page.textContent('#alert'),
                    'Thanks! Your issue has the ID ZORVPLUG-1A. We\'ll take care of it ASAP. '
                        + 'You can update your feedback or close this window.', 'success text');
        assert(await page.evaluate(() => document.getElementById('alert').classList.contains('alert-success')),
               'success alert');
        assertEqual(await fieldMarks(page), ['valid', 'valid', 'valid'], 'field marks');

        assertEqual(service.requests.length, before + 1, 'one request');
        const request = service.requests[service.requests.length - 1];
        assertEqual(request.method, 'POST', 'method');
        assertEqual(request.url, feedbackPath, 'feedback path');
        assertEqual(request.headers.authorization, 'DSN ' + dsn, 'Authorization header');
        const form = [...new URLSearchParams(request.body)];
        assertEqual(form, [['name', 'J\u00fcrgen'], ['email', 'j@example.invalid'],
                           ['comments', 'It crashed while dragging a source & "saving".'],
                           ['event_id', '4f2c1a9e0b7d4c3e8a6f5b2d1c0e9f8a']], 'form fields in order');
    });

    test('field errors mark the fields and ask for corrections', async (context) => {
        const pagePath = writePage(folder, dsn, 'fielderrors', 'someone', '');
        service.answer = { status: 400, body: JSON.stringify({ email: ['Enter a valid email address.'],
                                                               comments: ['This field is required.'] }) };
        const page = await openPage(context, pagePath);
        await submitAndWaitForAlert(page);

        assertEqual(await page.textContent('#alert'), 'Please correct the errors below.', 'error text');
        assert(await page.evaluate(() => document.getElementById('alert').classList.contains('alert-danger')),
               'error alert');
        assertEqual(await fieldMarks(page), ['valid', 'invalid', 'invalid'], 'field marks');
        assertEqual(await page.textContent('#email_error'), 'Enter a valid email address.', 'email error line');
        assert(await page.isVisible('#comments_error'), 'comments error line shown');
    });

    test('an error with only a detail shows it and leaves the marks alone', async (context) => {
        const pagePath = writePage(folder, dsn, 'detailonly', 'someone', '');
        service.answer = { status: 403, body: JSON.stringify({ detail: 'Invalid DSN' }) };
        const page = await openPage(context, pagePath);
        await submitAndWaitForAlert(page);

        assertEqual(await page.textContent('#alert'), 'Error: Invalid DSN', 'detail text');
        assertEqual(await fieldMarks(page), ['', '', ''], 'field marks untouched');
    });

    const generalError = 'Error: the feedback could not be sent. Please try again later.';
    for (const [kind, answer] of [['JSON of another shape', { status: 400, body: '{"name": null}' }],
                                  ['not JSON', { status: 502, body: '<html><body>Bad gateway</body></html>' }]]) {
        test(`an error answer that is ${kind} ends the spinner with a general error`, async (context) => {
            const pagePath = writePage(folder, dsn, 'malformed', 'someone', '');
            service.answer = { status: 400, body: JSON.stringify({ email: ['Enter a valid email address.'] }) };
            const page = await openPage(context, pagePath);
            await submitAndWaitForAlert(page);
            assertEqual(await fieldMarks(page), ['valid', 'invalid', 'valid'], 'marks of the first answer');

            service.answer = answer;
            await submitAndWaitForSettledAlert(page, generalError);
            assert(await page.evaluate(() => document.getElementById('alert').classList.contains('alert-danger')),
                   'error alert');
            assertEqual(await fieldMarks(page), ['valid', 'invalid', 'valid'], 'marks left as they were');
            assertEqual(await page.evaluate(() => getComputedStyle(document.getElementById('spinner')).display),
                        'none', 'spinner hidden');
        });
    }

    test('hostile values and answers stay text', async (context) => {
        const hostileName = '"><img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
        const pagePath = writePage(folder, dsn, '../<script>window.__pwned=3</script>', hostileName, '\'onfocus=\'window.__pwned=4');
        assertEqual(path.dirname(pagePath), folder, 'page stays in its folder');

        service.answer = { status: 400, body: JSON.stringify({ detail: '<img src=x onerror=window.__pwned=5>',
                                                               name: ['<b>bold</b>'] }) };
        const page = await openPage(context, pagePath);
        assertEqual(await page.inputValue('#name'), hostileName, 'hostile name kept as the field value');
        await page.fill('#comments', 'x');
        await submitAndWaitForAlert(page);

        assertEqual(await page.textContent('#alert'), 'Error: <img src=x onerror=window.__pwned=5>', 'detail as text');
        assertEqual(await page.textContent('#name_error'), '<b>bold</b>', 'error line as text');
        assertEqual(await page.evaluate(() => document.querySelectorAll('img, b').length), 0, 'no injected elements');
        assertEqual(await page.evaluate(() => window.__pwned), undefined, 'no injected script ran');
        assertEqual(await page.inputValue('input[name=event_id]'), 'scriptwindowpwned3script', 'event id restricted');
    });

    test('a changed CDN file is refused by its integrity hash', async (context) => {
        const pagePath = writePage(folder, dsn, 'tampered', 'someone', '');
        const jquery = 'https://cdn.jsdelivr.net/npm/jquery@3.4.1/dist/jquery.min.js';
        const tampered = fs.readFileSync(cdnFiles[jquery].file, 'utf8') + '\nwindow.__tampered = 1;\n';
        const page = await openPage(context, pagePath, { [jquery]: tampered });

        assertEqual(await page.evaluate(() => typeof window.jQuery), 'undefined', 'tampered jQuery not run');
        assertEqual(await page.evaluate(() => window.__tampered), undefined, 'tampered code not run');
    });

    let passed = 0;
    let failed = 0;
    try {
        for (const { name, body } of cases) {
            const context = await browser.newContext();
            try {
                await body(context);
                passed++;
                console.log(`ok - ${name}`);
            } catch (error) {
                failed++;
                console.log(`not ok - ${name}: ${error.message}`);
            } finally {
                await context.close();
            }
        }
    } finally {
        await browser.close();
        await service.stop();
        fs.rmSync(folder, { recursive: true, force: true });
    }

    console.log(`${passed} passed, ${failed} failed`);
    return failed === 0 && passed === cases.length;
}

const watchdog = setTimeout(() => {
    console.log('not ok - the browser test ran out of time');
    console.log('0 passed, 1 failed');
    process.exit(1);
}, overallTimeoutMs);

main().then((ok) => {
    clearTimeout(watchdog);
    process.exitCode = ok ? 0 : 1;
}, (error) => {
    clearTimeout(watchdog);
    console.log(`not ok - ${error.message}`);
    console.log('0 passed, 1 failed');
    process.exitCode = 1;
});

// very important, if you don't know what it is, don't touch it
// 非常重要：不清楚这段代码的作用时，请不要修改它
const hookClick = (e) => {
    const origin = e.target.closest("a");
    const isBaseTargetBlank = document.querySelector(
        'head base[target="_blank"]'
    );
    console.log("origin", origin, isBaseTargetBlank);
    if (
        origin && origin.href &&
        (origin.target === "_blank" || isBaseTargetBlank)
    ) {
        e.preventDefault();
        console.log("handle origin", origin);
        location.href = origin.href;
    } else {
        console.log("not handle origin", origin);
    }
};

window.open = function (url, target, features) {
    console.log("open", url, target, features);
    if (url) location.href = url;
};

document.addEventListener("click", hookClick, { capture: true });

function r(e){return new URL(`/assets/${e}`,document.baseURI)}export{r as a};
